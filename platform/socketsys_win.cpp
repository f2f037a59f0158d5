#include "socketsys.h"

#include <winsock2.h>
#include <windows.h>

namespace platform::sys {

int errorNumber(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return WSAECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return WSAECONNRESET;
    case QAbstractSocket::HostNotFoundError: return hostNotFoundErrorNumber();
    case QAbstractSocket::SocketAccessError: return WSAEACCES;
    case QAbstractSocket::SocketResourceError: return WSAEMFILE;
    case QAbstractSocket::SocketTimeoutError: return WSAETIMEDOUT;
    case QAbstractSocket::DatagramTooLargeError: return WSAEMSGSIZE;
    case QAbstractSocket::NetworkError: return WSAENETUNREACH;
    case QAbstractSocket::AddressInUseError: return WSAEADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError: return WSAEADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError: return WSAEAFNOSUPPORT;
    case QAbstractSocket::TemporaryError: return WSAEWOULDBLOCK;
    // WinSock has no plain "input/output error"; this is the system's general failure.
    default: return ERROR_GEN_FAILURE;
    }
}

int resetErrorNumber() { return WSAECONNRESET; }
// A send to a peer that has gone fails with a reset here, there is no separate broken pipe.
int brokenPipeErrorNumber() { return WSAECONNRESET; }
int hostNotFoundErrorNumber() { return WSAHOST_NOT_FOUND; }

QString errorDescription(int number)
{
    // The system's own text, in the user's language, as every other program there shows it.
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                                | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(number), 0,
                                        reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text;
    if (length > 0 && buffer)
        text = QString::fromWCharArray(buffer, int(length)).trimmed();
    if (buffer)
        LocalFree(buffer);
    if (text.isEmpty())
        text = QStringLiteral("Unknown error %1").arg(number);
    return text;
}

bool connectionWasReset(qintptr descriptor)
{
    // Peek one byte: data or an orderly close (0) stay where they are for the socket's own read;
    // only a reset or an aborted connection fails. Keep the caller's last error as it was.
    const int saved = WSAGetLastError();
    char byte;
    const int got = recv(SOCKET(descriptor), &byte, 1, MSG_PEEK);
    const int error = got == SOCKET_ERROR ? WSAGetLastError() : 0;
    WSASetLastError(saved);
    return got == SOCKET_ERROR && (error == WSAECONNRESET || error == WSAECONNABORTED);
}

bool peerClosedInOrder(qintptr descriptor)
{
    // The socket does not block, so the peek answers at once: 0 is the orderly end.
    const int saved = WSAGetLastError();
    char byte;
    const int got = recv(SOCKET(descriptor), &byte, 1, MSG_PEEK);
    WSASetLastError(saved);
    return got == 0;
}

} // namespace platform::sys
