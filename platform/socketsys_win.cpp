/*
 * Carries out the socket calls on Winsock, where errors come from WSAGetLastError() and
 * descriptors are SOCKET values carried as qintptr. Winsock has to be started before other socket
 * calls; openStream() does that, and the functions that take a descriptor rely on it having been
 * done. failed() sorts the errors of connect, send, receive and accept into would-block and real
 * ones, and pollConnect() follows a pending connect to its end with select().
 */
#include "socketsys.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
// Defined here for headers that lack the name.
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace platform::sys {

namespace {
void startWinsock()
{
    // A local static is initialised once, even when threads arrive together, so WSAStartup() runs
    // a single time however many sockets are opened.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
}

int toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage *out)
{
    // Zeroed first, so that fields not set below, such as the IPv6 flow information, are 0.
    std::memset(out, 0, sizeof *out);
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(out);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a6->sin6_addr, &bytes, sizeof bytes);
        a6->sin6_scope_id = address.scopeId().toULong();
        return int(sizeof *a6);
    }
    auto *a4 = reinterpret_cast<sockaddr_in *>(out);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    a4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return int(sizeof *a4);
}

Result failed(int error)
{
    Result r;
    // A non-blocking connect on Winsock reports its normal start as WSAEWOULDBLOCK, so
    // startConnect() hands it on as in progress.
    if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS)
        r.wouldBlock = true;
    else
        r.error = error;
    return r;
}
} // namespace

Descriptor openStream(const QHostAddress &address, int *error)
{
    startWinsock();
    const int family = address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
    const SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return kNoDescriptor;
    }
    // Set while the socket is still unconnected, so that the window offered to the peer can follow
    // it.
    const int receiveBuffer = int(kReceiveBufferBytes);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receiveBuffer), sizeof receiveBuffer);
    u_long nonBlocking = 1;
    // A socket left in blocking mode could stall the calling thread in later calls, so a failure
    // here gives it up. The error is read before closesocket() can replace it.
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        *error = WSAGetLastError();
        closesocket(s);
        return kNoDescriptor;
    }
    return Descriptor(s);
}

Result startConnect(Descriptor d, const QHostAddress &address, quint16 port)
{
    sockaddr_storage sa;
    const int len = toSockaddr(address, port, &sa);
    if (::connect(SOCKET(d), reinterpret_cast<sockaddr *>(&sa), len) == 0)
        return Result {};
    return failed(WSAGetLastError());
}

int connectOutcome(Descriptor d)
{
    int value = 0;
    int len = sizeof value;
    if (::getsockopt(SOCKET(d), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&value), &len) != 0)
        return WSAGetLastError();
    if (value == WSAEWOULDBLOCK || value == WSAEINPROGRESS || value == WSAEALREADY)
        return -1;
    return value;
}

int pollConnect(Descriptor d)
{
    // Here select tells a failed connect by the exception set; SO_ERROR reads 0 while it is pending.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(SOCKET(d), &writable);
    FD_SET(SOCKET(d), &failed);
    timeval now {0, 0};
    // Winsock ignores the first argument, and the zero time makes select() look and return at
    // once.
    const int n = ::select(0, nullptr, &writable, &failed, &now);
    if (n == SOCKET_ERROR)
        return WSAGetLastError();
    if (FD_ISSET(SOCKET(d), &failed)) {
        const int outcome = connectOutcome(d);
        // If the failure is flagged but SO_ERROR still reads 0 or pending, the answer is -1, so
        // that a failed connect is not taken for a connected one (0).
        return outcome > 0 ? outcome : -1;
    }
    // Writable without the failure flag means connected; neither flag means still in progress.
    return FD_ISSET(SOCKET(d), &writable) ? 0 : -1;
}

void setNoDelay(Descriptor d)
{
    const BOOL on = TRUE;
    ::setsockopt(SOCKET(d), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

Result sendSome(Descriptor d, const char *data, qint64 size)
{
    // send() takes an int length, so a request is cut to 1 GiB: for 3 GiB the count is at most
    // 1073741824, and the rest needs further calls.
    const int chunk = int(qMin<qint64>(size, 1 << 30));
    const int n = ::send(SOCKET(d), data, chunk, 0);
    if (n == SOCKET_ERROR)
        return failed(WSAGetLastError());
    Result r;
    r.count = n;
    return r;
}

qint64 bytesReadable(Descriptor d)
{
    u_long n = 0;
    return ioctlsocket(SOCKET(d), FIONREAD, &n) == 0 ? qint64(n) : 0;
}

Result receiveSome(Descriptor d, char *data, qint64 size)
{
    const int n = ::recv(SOCKET(d), data, int(qMin<qint64>(size, 1 << 30)), 0);
    if (n == SOCKET_ERROR)
        return failed(WSAGetLastError());
    Result r;
    r.count = n;
    return r;
}

bool waitWritable(Descriptor d, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(SOCKET(d), &set);
    // select() wants seconds and microseconds: 1500 ms becomes {1, 500000}.
    timeval wait {ms / 1000, (ms % 1000) * 1000};
    // With one socket in the set, 1 means writable, 0 is the time-out and SOCKET_ERROR is
    // negative.
    return ::select(0, nullptr, &set, nullptr, &wait) == 1;
}

void closeDescriptor(Descriptor d)
{
    if (d != kNoDescriptor)
        closesocket(SOCKET(d));
}

// Winsock can report a broken connection by either number, so both count as a reset.
bool isReset(int error) { return error == WSAECONNRESET || error == WSAECONNABORTED; }

// A send to a peer that has gone fails with the reset itself here.
bool wasReset(Descriptor, int sendError) { return isReset(sendError); }

int resetErrorNumber() { return WSAECONNRESET; }
int hostNotFoundErrorNumber() { return WSAHOST_NOT_FOUND; }

Result acceptOne(Descriptor listener)
{
    SOCKET fd;
    do
        fd = ::accept(SOCKET(listener), nullptr, nullptr);
    while (fd == INVALID_SOCKET && WSAGetLastError() == WSAEINTR);
    if (fd == INVALID_SOCKET)
        return failed(WSAGetLastError());
    // accept() takes no flags, so non-blocking mode and keeping the socket from child processes
    // need a call each after it.
    u_long on = 1;
    ::ioctlsocket(fd, FIONBIO, &on);
    ::SetHandleInformation(HANDLE(fd), HANDLE_FLAG_INHERIT, 0);
    Result r;
    r.count = qint64(fd);
    return r;
}

bool isOutOfDescriptors(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

void setReceiveBuffer(Descriptor d, int bytes)
{
    ::setsockopt(SOCKET(d), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes);
}

QHostAddress peerAddress(Descriptor d, quint16 *port)
{
    sockaddr_storage peer = {};
    int size = sizeof peer;
    if (::getpeername(SOCKET(d), reinterpret_cast<sockaddr *>(&peer), &size) != 0) {
        *port = 0;
        return {};
    }
    *port = peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
    return QHostAddress(reinterpret_cast<const sockaddr *>(&peer));
}

int pendingError(Descriptor d)
{
    int error = 0;
    int size = sizeof error;
    // Reading SO_ERROR resets it, so an error is handed out once; a failed query reads as no
    // error.
    return ::getsockopt(SOCKET(d), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) == 0 ? error : 0;
}

Result sendPieces(Descriptor d, const Piece *pieces, int count)
{
    WSABUF parts[kMostPieces];
    // Keeps the loop inside the fixed array: of 100 pieces the first 64 go into this call, and the
    // byte count returned covers just those.
    count = qMin(count, kMostPieces);
    for (int i = 0; i < count; ++i) {
        parts[i].buf = const_cast<char *>(pieces[i].data);
        parts[i].len = ULONG(pieces[i].size);
    }
    DWORD sent = 0;
    int rc;
    // With no OVERLAPPED structure and no completion routine the call finishes before it returns,
    // so sent holds the byte count once rc is 0.
    do
        rc = ::WSASend(SOCKET(d), parts, DWORD(count), &sent, 0, nullptr, nullptr);
    while (rc != 0 && WSAGetLastError() == WSAEINTR);
    if (rc != 0)
        return failed(WSAGetLastError());
    Result r;
    r.count = qint64(sent);
    return r;
}

} // namespace platform::sys
