/*
 * Wraps non-blocking socket calls so that their outcome comes back as a Result: counted() turns a
 * return value into a count or, through failed(), into would-block or an errno value. A client
 * descriptor goes from openStream() to startConnect(), then to pollConnect() or connectOutcome()
 * while the connect is pending, and then to the send and receive calls. Connect, accept, send and
 * receive are repeated when a signal interrupts them, and sends pass MSG_NOSIGNAL so that a gone
 * peer gives EPIPE instead of SIGPIPE.
 */
#include "socketsys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform::sys {

namespace {
// Returns the length of the family's own structure, which connect() is given instead of the size
// of the whole storage. Port and IPv4 address are turned to network order; the IPv6 bytes already
// are in it.
socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage *out)
{
    std::memset(out, 0, sizeof *out);
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(out);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a6->sin6_addr, &bytes, sizeof bytes);
        a6->sin6_scope_id = address.scopeId().toUInt();
        return sizeof *a6;
    }
    auto *a4 = reinterpret_cast<sockaddr_in *>(out);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    a4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof *a4;
}

Result failed(int error)
{
    Result r;
    // EINPROGRESS joins the would-block numbers because a non-blocking connect reports its normal
    // start that way.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS)
        r.wouldBlock = true;
    else
        r.error = error;
    return r;
}

// A call's count, or its failure with the number it left in errno.
Result counted(qint64 n)
{
    if (n < 0)
        return failed(errno);
    Result r;
    r.count = n;
    return r;
}
} // namespace

Descriptor openStream(const QHostAddress &address, int *error)
{
    const int family = address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
    // Both flags go into the one call, so there is no moment in which a child process could
    // inherit the descriptor.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *error = errno;
        return kNoDescriptor;
    }
    // Set before the connect, so the window the peer is offered fits it.
    const int receiveBuffer = int(kReceiveBufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    return Descriptor(fd);
}

Result startConnect(Descriptor d, const QHostAddress &address, quint16 port)
{
    sockaddr_storage sa;
    const socklen_t len = toSockaddr(address, port, &sa);
    int rc;
    do
        rc = ::connect(int(d), reinterpret_cast<sockaddr *>(&sa), len);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? Result {} : failed(errno);
}

int connectOutcome(Descriptor d)
{
    int value = 0;
    socklen_t len = sizeof value;
    // Reading SO_ERROR also clears it, so a failure has to be acted on when it is first returned:
    // a later call may read 0, which means connected.
    if (::getsockopt(int(d), SOL_SOCKET, SO_ERROR, &value, &len) != 0)
        return errno;
    if (value == EINPROGRESS || value == EALREADY)
        return -1;
    return value;
}

int pollConnect(Descriptor d)
{
    pollfd p {int(d), POLLOUT, 0};
    const int n = ::poll(&p, 1, 0);
    if (n < 0)
        return errno;
    // Nothing ready within a zero wait means still connecting; success and failure both make the
    // descriptor ready, and SO_ERROR tells which it was.
    return n == 0 ? -1 : connectOutcome(d);
}

void setNoDelay(Descriptor d)
{
    const int on = 1;
    ::setsockopt(int(d), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Result sendSome(Descriptor d, const char *data, qint64 size)
{
    ssize_t n;
    do
        n = ::send(int(d), data, size_t(size), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return counted(n);
}

qint64 bytesReadable(Descriptor d)
{
    int n = 0;
    return ::ioctl(int(d), FIONREAD, &n) == 0 ? n : 0;
}

Result receiveSome(Descriptor d, char *data, qint64 size)
{
    ssize_t n;
    do
        n = ::recv(int(d), data, size_t(size), 0);
    while (n < 0 && errno == EINTR);
    return counted(n);
}

bool waitWritable(Descriptor d, int ms)
{
    pollfd p {int(d), POLLOUT, 0};
    // poll() reports POLLERR and POLLHUP unasked, possibly along with POLLOUT, and a broken
    // connection must not pass for one that takes output.
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
}

void closeDescriptor(Descriptor d)
{
    if (d != kNoDescriptor)
        ::close(int(d));
}

bool isReset(int error) { return error == ECONNRESET; }

bool wasReset(Descriptor d, int sendError)
{
    if (sendError == ECONNRESET)
        return true;
    if (sendError != EPIPE)
        return false;
    // Linux gives the reset to the first call after it and EPIPE to later ones. After an orderly
    // end the connection waits in CLOSE_WAIT; a reset drops it straight to CLOSE.
    tcp_info info {};
    socklen_t len = sizeof info;
    return ::getsockopt(int(d), IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_CLOSE;
}

int resetErrorNumber() { return ECONNRESET; }
// The resolver's failures have no errno; the nearest is "no such device or address".
int hostNotFoundErrorNumber() { return ENXIO; }

Result acceptOne(Descriptor listener)
{
    int fd;
    do
        fd = ::accept4(int(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // The descriptor travels in count, so ok() has to be tested first: on failure count stays 0,
    // which is itself a possible descriptor number.
    return counted(fd);
}

bool isOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

void setReceiveBuffer(Descriptor d, int bytes) { ::setsockopt(int(d), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

QHostAddress peerAddress(Descriptor d, quint16 *port)
{
    sockaddr_storage peer = {};
    socklen_t size = sizeof peer;
    if (::getpeername(int(d), reinterpret_cast<sockaddr *>(&peer), &size) != 0) {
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
    socklen_t size = sizeof error;
    // The read clears the error, so the same one is not reported twice.
    return ::getsockopt(int(d), SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : 0;
}

Result sendPieces(Descriptor d, const Piece *pieces, int count)
{
    iovec parts[kMostPieces];
    // The array is fixed, so of 70 pieces only the first 64 go into this call. The count returned
    // is in bytes and may end inside a piece; a caller has to work out from it where to resume.
    count = qMin(count, kMostPieces);
    for (int i = 0; i < count; ++i) {
        parts[i].iov_base = const_cast<char *>(pieces[i].data);
        parts[i].iov_len = size_t(pieces[i].size);
    }
    msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    ssize_t n;
    do
        n = ::sendmsg(int(d), &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return counted(n);
}

} // namespace platform::sys
