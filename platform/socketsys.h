#pragma once
// What differs by operating system under the client socket: error numbers, their descriptions,
// and telling a reset from an orderly close. One implementation file per system.
#include <QAbstractSocket>
#include <QString>

namespace platform::sys {

// The system's socket error number for an error Qt reported (errno here, WSA codes on Windows).
int errorNumber(QAbstractSocket::SocketError error);

// The number the system uses for a reset connection (ECONNRESET / WSAECONNRESET).
int resetErrorNumber();

// The number for a failed send on a connection the peer has gone from (EPIPE / WSAECONNRESET).
int brokenPipeErrorNumber();

// The number for a host name that could not be found.
int hostNotFoundErrorNumber();

// The system's description of an error number.
QString errorDescription(int number);

// Called while the descriptor is still open, when it has become readable: true when the peer has
// reset the connection (as opposed to sending data or closing it in order).
bool connectionWasReset(qintptr descriptor);

// Called while the descriptor is still open, when it has become readable: true when the peer has
// closed its side in order and everything it sent has been read, so the next read finds the end.
bool peerClosedInOrder(qintptr descriptor);

} // namespace platform::sys
