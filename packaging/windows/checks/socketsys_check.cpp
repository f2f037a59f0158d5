// Runs the WinSock side of the socket system layer against real loopback connections: a connect
// that completes and carries bytes both ways, an orderly close, a refused connect and a reset;
// then the client socket itself in Qt's event loop, as the window uses it: a refused connect and a
// host name that cannot be found, each with the text the window shows, and what the system posts
// to a window for a refused connect (which is how Qt's loop learns of it).
// Prints "N passed, M failed, K skipped" last.
#include "apperror.h"
#include "clientsocket.h"
#include "socketsys.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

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

// Polls until the descriptor has become writable (a connect's outcome is known).
bool becomesWritable(SOCKET s)
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval wait { 5, 0 };
    return select(0, nullptr, &writable, &failed, &wait) >= 1;
}

void connectsAndCarriesBytes()
{
    using namespace platform::sys;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    int error = 0;
    const Descriptor d = openStream(QHostAddress(QHostAddress::LocalHost), &error);
    check(d != kNoDescriptor, "open: a descriptor");
    const Result started = startConnect(d, QHostAddress(QHostAddress::LocalHost), ntohs(address.sin_port));
    check(started.ok() || started.wouldBlock, "connect: started without blocking");
    check(becomesWritable(SOCKET(d)) && connectOutcome(d) == 0, "connect: completes");
    SOCKET server = accept(listener, nullptr, nullptr);
    const Result sent = sendSome(d, "abc", 3);
    check(sent.ok() && sent.count == 3, "send: three bytes taken");
    char buffer[8] = {};
    check(becomesReadable(server) && recv(server, buffer, sizeof buffer, 0) == 3, "send: the peer gets them");
    send(server, "xyz", 3, 0);
    check(becomesReadable(SOCKET(d)) && bytesReadable(d) == 3, "receive: three bytes readable");
    const Result got = receiveSome(d, buffer, sizeof buffer);
    check(got.ok() && got.count == 3 && std::memcmp(buffer, "xyz", 3) == 0, "receive: all three bytes");
    const Result none = receiveSome(d, buffer, sizeof buffer);
    check(none.wouldBlock, "receive: nothing more would block");
    closesocket(server);
    check(becomesReadable(SOCKET(d)), "orderly close: readable");
    const Result end = receiveSome(d, buffer, sizeof buffer);
    check(end.ok() && end.count == 0, "orderly close: the end of the stream");
    closeDescriptor(d);
    closesocket(listener);
}

void refusedAndReset()
{
    using namespace platform::sys;
    // A port nobody listens on: bind one, then close it.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    closesocket(probe);
    int error = 0;
    const Descriptor d = openStream(QHostAddress(QHostAddress::LocalHost), &error);
    const Result started = startConnect(d, QHostAddress(QHostAddress::LocalHost), ntohs(address.sin_port));
    int outcome = started.error;
    if (started.wouldBlock) {
        becomesWritable(SOCKET(d));
        outcome = connectOutcome(d);
    }
    std::printf("refused connect: %d\n", outcome);
    check(outcome == 10061, "refused connect is 10061");
    closeDescriptor(d);

    Pair pair = connectedPair();
    linger abortive { 1, 0 };
    setsockopt(pair.server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive), sizeof abortive);
    closesocket(pair.server);
    pair.server = INVALID_SOCKET;
    check(becomesReadable(pair.client), "reset: readable");
    char buffer[8];
    const Result r = receiveSome(Descriptor(pair.client), buffer, sizeof buffer);
    if (underWine())
        skip("reset: seen as a reset", "Wine reports a reset as an orderly close");
    else
        check(r.error != 0 && isReset(r.error), "reset: seen as a reset");
    closePair(pair);
}

void numbersAndTexts()
{
    using namespace platform::sys;
    check(resetErrorNumber() == 10054 && isReset(10054) && isReset(10053) && !isReset(10061), "reset is 10054");
    check(hostNotFoundErrorNumber() == 11001, "host not found is 11001");
    const QString refused = errorDescription(10061);
    std::printf("10061: %s\n", refused.toUtf8().constData());
    check(!refused.isEmpty() && !refused.startsWith(QLatin1String("Unknown error"))
              && !refused.endsWith(QLatin1Char('\n')),
          "10061 has the system's description, trimmed");
    check(errorDescription(-7).startsWith(QLatin1String("Unknown error")), "no description: number");
}

// A loopback port nobody listens on: bound once, then closed.
quint16 closedPort(int family)
{
    SOCKET probe = socket(family, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage address {};
    int length = family == AF_INET6 ? int(sizeof(sockaddr_in6)) : int(sizeof(sockaddr_in));
    if (family == AF_INET6) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(&address);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
    } else {
        auto *a4 = reinterpret_cast<sockaddr_in *>(&address);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    bind(probe, reinterpret_cast<sockaddr *>(&address), length);
    getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    closesocket(probe);
    return ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                                    : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
}

// What the window would show for an attempt: the error thrown at once or given to OnError within
// 5 s (empty: nothing came).
QString clientSocketOutcome(const QString &address, quint16 port)
{
    platform::ClientSocket socket;
    QString message;
    QEventLoop loop;
    socket.OnError = [&](const QString &m) {
        message = m;
        loop.quit();
    };
    socket.OnConnect = [&] {
        message = QStringLiteral("connected");
        loop.quit();
    };
    socket.setAddress(address);
    socket.setPort(port);
    try {
        socket.setActive(true);
    } catch (const platform::AppError &e) {
        return e.message();
    }
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    return message;
}

// The same refused connect with WSAAsyncSelect to a window, as Qt's event loop watches sockets:
// the events posted within 5 s, e.g. "FD_CONNECT 10061". Asked for before the connect, or (as
// Qt's loop does, which registers a notifier on its next pass) only once the connect has failed.
std::string asyncSelectEvents(bool askFirst)
{
    static std::string seen;
    seen.clear();
    WNDCLASSW wc {};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_APP) {
            const int event = WSAGETSELECTEVENT(l);
            const char *name = event == FD_CONNECT ? "FD_CONNECT"
                : event == FD_CLOSE                ? "FD_CLOSE"
                : event == FD_READ                 ? "FD_READ"
                : event == FD_WRITE                ? "FD_WRITE"
                                                   : "FD_OTHER";
            seen += std::string(seen.empty() ? "" : ", ") + name + " " + std::to_string(WSAGETSELECTERROR(l));
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"socketsys_check_async";
    RegisterClassW(&wc);
    const HWND window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    std::string note;
    const long events = FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE | FD_OOB;
    if (askFirst) {
        WSAAsyncSelect(s, window, WM_APP, events);
    } else {
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(closedPort(AF_INET));
    const int started = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    if (started != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        seen = "connect failed at once " + std::to_string(WSAGetLastError());
    if (!askFirst) {
        // Known to have failed (select says so) before the window asks.
        fd_set failed;
        FD_ZERO(&failed);
        FD_SET(s, &failed);
        timeval wait {5, 0};
        const bool known = select(0, nullptr, nullptr, &failed, &wait) == 1;
        note = known ? "" : "(select saw no failure) ";
        WSAAsyncSelect(s, window, WM_APP, events);
    }
    const DWORD until = GetTickCount() + 5000;
    while (seen.empty() && GetTickCount() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    // The connect's own outcome, read the way the client socket reads it, for comparison.
    int outcome = 0;
    int length = sizeof outcome;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&outcome), &length);
    closesocket(s);
    DestroyWindow(window);
    return note + (seen.empty() ? std::string("nothing") : seen) + "; SO_ERROR " + std::to_string(outcome);
}

void clientSocketInTheLoop()
{
    const std::string askedFirst = asyncSelectEvents(true);
    std::printf("refused connect, asked for before connect, posted within 5 s: %s\n", askedFirst.c_str());
    const std::string askedAfter = asyncSelectEvents(false);
    std::printf("refused connect, asked for after it failed, posted within 5 s: %s\n", askedAfter.c_str());
    struct Case {
        const char *what;
        QString address;
        quint16 port;
        QString expected;
    };
    const Case cases[] = {
        {"client socket: refused connect to 127.0.0.1 reported", QStringLiteral("127.0.0.1"), closedPort(AF_INET),
         QStringLiteral("Asynchronous socket error 10061")},
        {"client socket: refused connect to ::1 reported", QStringLiteral("::1"), closedPort(AF_INET6),
         QStringLiteral("Asynchronous socket error 10061")},
        // Refused by the name's own form, before any query goes out.
        {"client socket: unknown host reported", QStringLiteral("no such host"), 777,
         QStringLiteral("Asynchronous socket error 11001")},
    };
    for (const Case &c : cases) {
        const QString got = clientSocketOutcome(c.address, c.port);
        std::printf("%s: %s\n", c.address.toUtf8().constData(), got.isEmpty() ? "nothing within 5 s" : got.toUtf8().constData());
        check(got == c.expected, c.what);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        std::printf("0 passed, 1 failed, 0 skipped\n");
        return 1;
    }
    connectsAndCarriesBytes();
    refusedAndReset();
    numbersAndTexts();
    clientSocketInTheLoop();
    WSACleanup();
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed == 0 ? 0 : 1;
}
