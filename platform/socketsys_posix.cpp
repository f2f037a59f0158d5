#include "socketsys.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform::sys {

int errorNumber(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
    case QAbstractSocket::HostNotFoundError: return hostNotFoundErrorNumber();
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketResourceError: return EMFILE;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::DatagramTooLargeError: return EMSGSIZE;
    case QAbstractSocket::NetworkError: return ENETUNREACH;
    case QAbstractSocket::AddressInUseError: return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError: return EADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError: return EAFNOSUPPORT;
    case QAbstractSocket::TemporaryError: return EAGAIN;
    default: return EIO;
    }
}

int resetErrorNumber() { return ECONNRESET; }
int brokenPipeErrorNumber() { return EPIPE; }
// getaddrinfo's failures have no errno; the nearest is "no such device or address".
int hostNotFoundErrorNumber() { return ENXIO; }

QString errorDescription(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

bool connectionWasReset(qintptr descriptor)
{
    // After an orderly close by the peer the connection waits in CLOSE_WAIT; a reset drops it
    // straight to CLOSE. The kernel keeps that state while the descriptor is open.
    tcp_info info {};
    socklen_t len = sizeof info;
    if (getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return false;
    return info.tcpi_state == TCP_CLOSE;
}

bool peerClosedInOrder(qintptr descriptor)
{
    // A peek leaves data and the end where they are for the socket's own read.
    const int savedErrno = errno;
    char byte;
    const ssize_t got = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    errno = savedErrno;
    return got == 0;
}

} // namespace platform::sys
