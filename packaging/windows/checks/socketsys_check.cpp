// Runs the WinSock side of the socket system layer against real loopback connections:
// a quiet peer, one that sends data, one that closes in order, one that resets.
// Prints "N passed, M failed, K skipped" last.
#include "socketsys.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

int passed = 0;
int failed = 0;
int skipped = 0;

void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
    ok ? ++passed : ++failed;
}

void skip(const char *what, const char *why)
{
    std::printf("SKIP: %s (%s)\n", what, why);
    ++skipped;
}

// Wine's server watches every socket and takes the reset for itself, so recv there reports an
// orderly close; Windows itself reports WSAECONNRESET.
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

struct Pair {
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
};

// A connected pair over 127.0.0.1 on a port the system picks.
Pair connectedPair()
{
    Pair pair;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 1) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        closesocket(listener);
        return pair;
    }
    pair.client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(pair.client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        pair.server = accept(listener, nullptr, nullptr);
    closesocket(listener);
    // Qt's sockets are non-blocking; the peek must not wait either.
    u_long nonBlocking = 1;
    ioctlsocket(pair.client, FIONBIO, &nonBlocking);
    return pair;
}

bool becomesReadable(SOCKET s)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait { 5, 0 };
    return select(0, &set, nullptr, nullptr, &wait) == 1;
}

void closePair(Pair &pair)
{
    if (pair.client != INVALID_SOCKET)
        closesocket(pair.client);
    if (pair.server != INVALID_SOCKET)
        closesocket(pair.server);
}

void nothingYet()
{
    Pair pair = connectedPair();
    check(pair.server != INVALID_SOCKET, "quiet: loopback pair connected");
    // Open and quiet: the peek must come back at once with neither answer.
    check(!platform::sys::connectionWasReset(qintptr(pair.client)), "quiet: not a reset");
    check(!platform::sys::peerClosedInOrder(qintptr(pair.client)), "quiet: not closed");
    closePair(pair);
}

void peerSendsData()
{
    Pair pair = connectedPair();
    check(pair.server != INVALID_SOCKET, "data: loopback pair connected");
    send(pair.server, "abc", 3, 0);
    check(becomesReadable(pair.client), "data: readable");
    check(!platform::sys::connectionWasReset(qintptr(pair.client)), "data: not a reset");
    check(!platform::sys::peerClosedInOrder(qintptr(pair.client)), "data: not closed");
    char buffer[8] = {};
    const int got = recv(pair.client, buffer, sizeof buffer, 0);
    check(got == 3 && std::memcmp(buffer, "abc", 3) == 0, "data: all three bytes still there");
    closePair(pair);
}

void peerClosesInOrder()
{
    Pair pair = connectedPair();
    closesocket(pair.server);
    pair.server = INVALID_SOCKET;
    check(becomesReadable(pair.client), "orderly close: readable");
    check(!platform::sys::connectionWasReset(qintptr(pair.client)), "orderly close: not a reset");
    check(platform::sys::peerClosedInOrder(qintptr(pair.client)), "orderly close: closed in order");
    char buffer[8];
    check(recv(pair.client, buffer, sizeof buffer, 0) == 0, "orderly close: end of stream left to read");
    closePair(pair);
}

void peerResets()
{
    Pair pair = connectedPair();
    // Lingering for zero seconds makes the close abortive: the peer sends a reset.
    linger abortive { 1, 0 };
    setsockopt(pair.server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive),
               sizeof abortive);
    closesocket(pair.server);
    pair.server = INVALID_SOCKET;
    check(becomesReadable(pair.client), "reset: readable");
    WSASetLastError(12345);
    const bool reset = platform::sys::connectionWasReset(qintptr(pair.client));
    if (underWine())
        skip("reset: seen as a reset", "Wine reports a reset as an orderly close");
    else
        check(reset, "reset: seen as a reset");
    check(WSAGetLastError() == 12345, "reset: caller's last error kept");
    const bool inOrder = platform::sys::peerClosedInOrder(qintptr(pair.client));
    if (underWine())
        skip("reset: not an orderly close", "Wine reports a reset as an orderly close");
    else
        check(!inOrder, "reset: not an orderly close");
    closePair(pair);
}

void numbersAndTexts()
{
    using namespace platform::sys;
    check(errorNumber(QAbstractSocket::ConnectionRefusedError) == 10061, "refused is 10061");
    check(errorNumber(QAbstractSocket::RemoteHostClosedError) == 10054, "reset is 10054");
    check(errorNumber(QAbstractSocket::HostNotFoundError) == 11001, "host not found is 11001");
    check(resetErrorNumber() == 10054 && brokenPipeErrorNumber() == 10054, "reset and broken pipe");
    const QString refused = errorDescription(10061);
    std::printf("10061: %s\n", refused.toUtf8().constData());
    check(!refused.isEmpty() && !refused.startsWith(QLatin1String("Unknown error"))
              && !refused.endsWith(QLatin1Char('\n')),
          "10061 has the system's description, trimmed");
    check(errorDescription(-7).startsWith(QLatin1String("Unknown error")), "no description: number");
}

} // namespace

int main()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        std::printf("0 passed, 1 failed, 0 skipped\n");
        return 1;
    }
    nothingYet();
    peerSendsData();
    peerClosesInOrder();
    peerResets();
    numbersAndTexts();
    WSACleanup();
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed == 0 ? 0 : 1;
}
