#pragma once
// The system calls under the client socket, one implementation file per system: a non-blocking
// TCP descriptor, its connect, send and receive, and the system's own error numbers and texts.
// Every function keeps the system's number exactly as the call reported it.
#include "syserror.h"
#include <QHostAddress>
#include <QString>

namespace platform::sys {

using Descriptor = qintptr;
constexpr Descriptor kNoDescriptor = -1;

// What a call did: done (count >= 0), would block, or failed with the system's number.
struct Result {
    qint64 count = 0;
    int error = 0; // 0: none
    bool wouldBlock = false;
    bool ok() const { return error == 0 && !wouldBlock; }
};

// What the system holds for us at most: one read takes all of it, so this bounds the work of a
// read and keeps the window answering under a flood; past it the system pushes back on the sender.
constexpr qint64 kReceiveBufferBytes = 256 * 1024;

// A new non-blocking TCP descriptor for the address's family, or kNoDescriptor with *error set.
Descriptor openStream(const QHostAddress &address, int *error);
// Starts the connect: ok (connected at once), wouldBlock (in progress), or the refusal.
Result startConnect(Descriptor d, const QHostAddress &address, quint16 port);
// The outcome of a connect in progress once the descriptor has become writable: 0 for connected,
// -1 while still in progress, else the system's number.
int connectOutcome(Descriptor d);
// The same without being told the descriptor became writable: looks (without waiting) whether the
// connect has ended: -1 still in progress, 0 connected, else the system's number.
int pollConnect(Descriptor d);
// Each message its own segment.
void setNoDelay(Descriptor d);
// Sends what the system takes now (never raises a signal for a gone peer).
Result sendSome(Descriptor d, const char *data, qint64 size);
// How many bytes a read would find now.
qint64 bytesReadable(Descriptor d);
// Reads up to size bytes: count 0 is the peer's orderly end.
Result receiveSome(Descriptor d, char *data, qint64 size);
// Waits at most ms for the descriptor to take more output; false on time-out or error.
bool waitWritable(Descriptor d, int ms);
void closeDescriptor(Descriptor d);

// True when the number means the peer reset the connection.
bool isReset(int error);
// After a send failed: true when the connection had been reset by the peer (the system may give
// the reset to the first call that meets it and a plainer number to the next).
bool wasReset(Descriptor d, int sendError);
// The number the system gives a reset connection (ECONNRESET / WSAECONNRESET).
int resetErrorNumber();
// The number shown for a host name that could not be found.
int hostNotFoundErrorNumber();

// The server's side (the relay), on a listening descriptor and the connections it takes.
// Takes one waiting connection, non-blocking and kept from child processes: count is its
// descriptor; wouldBlock when none waits.
Result acceptOne(Descriptor listener);
// True when the number means the process or the system has no descriptor or buffer to spare.
bool isOutOfDescriptors(int error);
// How much the system holds for a connection before it pushes back on the sender.
void setReceiveBuffer(Descriptor d, int bytes);
// Where the connection comes from.
QHostAddress peerAddress(Descriptor d, quint16 *port);
// The error waiting on a connection nobody reads from (a reset shows only so), 0 for none.
int pendingError(Descriptor d);
// Sends what the system takes now from pieces in order, in one call (never raises a signal).
struct Piece {
    const char *data;
    qint64 size;
};
constexpr int kMostPieces = 64;
Result sendPieces(Descriptor d, const Piece *pieces, int count);

} // namespace platform::sys
