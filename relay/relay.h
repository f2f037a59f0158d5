#pragma once
// The relay: every block one client sends goes, unchanged, to every other client (and back to
// the sender too with echo on). In plain mode it never looks inside the bytes.
//
// Names mode (the demo): each block is translated as names.h says (who speaks, who came, who is
// now called what), the rest of it never decoded or changed; when a named client leaves, the
// others get "*** name вышел".
// Flow: the blocks go into one log, each held once, and every client keeps its own place in
// it; what a client has waiting goes out from there in one call, and a block is let go once
// every client is past it. A sender is read until all it has written is in (see kMaxTurnBytes)
// and only then passed on, so a write reaches every reader in one piece, however long the
// sender was held back. A sender is no longer read from (TCP then holds it back) while a
// client that reads has more than Limits::readerBytes waiting, while any client has more than
// Limits::cutBytes waiting, or while the relay as a whole holds more than Limits::totalBytes.
// A client that has taken nothing for Limits::quietMs is not waited for below cutBytes, so a
// room goes on past a client that never reads; one that has read nothing for Limits::stallMs
// is cut once more than Limits::cutBytes wait for it.
//
// A client that closes its sending side has left the chat (counted out, told in names mode) but
// goes on getting what is sent to it until it closes or stops reading. Out of descriptors, the
// relay stops taking new clients (saying so once), lets such clients with nothing waiting go,
// and takes new ones again as soon as a descriptor is free.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace relay {

class Relay : public QObject
{
    Q_OBJECT
public:
    // A client that reads nothing and has more than this waiting is cut off.
    static constexpr qint64 kMaxPendingBytes = 64 * 1024 * 1024;
    // A sender is read until what it had written is all in (a read that fills the buffer, or
    // the first after it was held back, may end inside a write), at most this much in one go;
    // what is read in one go is passed on as one block, and may come in past Limits::totalBytes.
    // What the system holds for a sender on the relay's side is fixed far below it.
    static constexpr qint64 kMaxTurnBytes = 8 * 1024 * 1024;

    struct Limits {
        qint64 cutBytes = kMaxPendingBytes;
        qint64 readerBytes = 4 * 1024 * 1024;
        // Leaves room for two non-readers' worth of cutBytes, so pushing back never leaves
        // a non-reader short of being cut.
        qint64 totalBytes = 256 * 1024 * 1024;
        int stallMs = 3000;
        // A client that has taken nothing for this long holds nobody back below cutBytes (at
        // most stallMs).
        int quietMs = 750;
        // A client that only receives is closed once it has had nothing to receive for this
        // long: one that closed for good looks the same from here until it is sent something.
        int receiveOnlyMs = 30000;
    };

    explicit Relay(QObject *parent = nullptr);
    ~Relay() override;

    void setEcho(bool on) { echo_ = on; }
    bool echo() const { return echo_; }
    void setNames(bool on) { names_ = on; }
    bool names() const { return names_; }
    // totalBytes is raised to at least 2 * cutBytes + 2 * readerBytes (see Limits).
    void setLimits(const Limits &limits);
    Limits limits() const { return limits_; }

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return server_.errorString(); }
    QAbstractSocket::SocketError serverError() const { return server_.serverError(); }
    QHostAddress serverAddress() const { return server_.serverAddress(); }
    quint16 serverPort() const { return server_.serverPort(); }

    // Clients still in the chat (their sending side open).
    int clientCount() const { return sending_; }
    // Every connection still held, those that only receive included.
    int connectionCount() const { return connections_; }
    // Blocks taken in from all clients so far (reads, those that filled the buffer joined to the
    // next): a sender can tell its block was taken in alone, not joined with the one it sends next.
    quint64 blocksReceived() const { return blocksReceived_; }
    // Message bytes held for sending, each block once, and the most ever held.
    qint64 bytesHeld() const { return held_; }
    qint64 peakBytesHeld() const { return peakHeld_; }

signals:
    // One line for the log (no newline). Never contains message bytes.
    void logLine(const QString &line);

private:
    // A block in the log: held once, for every client but `except` (its sender without echo).
    // Small blocks are laid end to end in shared chunks, so what a reader has waiting goes out
    // in few pieces.
    struct Entry {
        std::shared_ptr<const char[]> store; // what `data` is in
        const char *data;
        qint64 size;
        quint64 except; // a client id, 0 for none
        int here = 0;   // clients whose next entry it is
    };
    struct Client;

    void acceptPending();
    bool letIdleGo();
    void resumeAccepting();
    void adopt(qintptr fd);
    void readFrom(Client *from);
    QByteArray takeKeptBack(Client *from);
    void forward(Client *from, QByteArrayView block);
    void forwardNamed(Client *from, QByteArrayView block);
    // Logs for every client in the chat but `except` (and for those that only receive).
    void broadcast(QByteArrayView bytes, Client *except);
    void flush();
    void sendTo(Client *to);
    qint64 waiting(const Client *c) const;
    Entry &entryAt(qint64 index) { return log_[size_t(index - logFirst_)]; }
    qint64 logEnd() const { return logFirst_ + qint64(log_.size()); }
    qint64 pastOwn(Client *c, qint64 index);
    void skipOwn(Client *c);
    void advance(Client *c, qint64 bytes);
    int &clientsAt(qint64 index) { return index == logEnd() ? atEnd_ : entryAt(index).here; }
    void moveTo(Client *c, qint64 index);
    void trimLog();
    void placeAfterSend(Client *c);
    bool quiet(const Client *c) const;
    bool stalled(const Client *c) const;
    bool cutIfStalled(Client *c);
    bool mayRead(const Client *sender) const;
    void updateBlocking(Client *c);
    void pauseOrResume();
    void check();
    void pause(Client *c);
    void unpauseAndStopSending(Client *c);
    void finishSending(Client *c);
    void close(Client *c, const QString &why);
    void leave(Client *c);
    void reap();

    QTcpServer server_; // listens; the relay accepts itself, to notice running out of descriptors
    QSocketNotifier *acceptor_ = nullptr;
    std::vector<std::unique_ptr<Client>> clients_; // in order of arrival
    std::deque<Entry> log_;            // blocks some client is not yet past, oldest first
    qint64 logFirst_ = 0;              // index of log_.front(); indexes never repeat
    qint64 logged_ = 0;                // bytes ever logged: where the log's stream ends
    int atEnd_ = 0;                    // clients with nothing in the log left to get
    std::vector<Client *> caughtUp_;   // nothing waiting: sent to at the next flush
    std::vector<Client *> behind_;     // waiting for the system to take more
    std::vector<Client *> snapshot_;   // a list walked while it changes
    std::shared_ptr<char[]> chunk_;    // where the next small blocks go
    qint64 chunkUsed_ = 0;
    std::vector<Client *> pausedList_;
    std::vector<Client *> blockers_; // readers too far behind, still reading: they hold the senders
    QTimer checker_;
    QElapsedTimer clock_;
    QByteArray scratch_;
    QList<QByteArray> leaving_; // the notices of those cut off or gone, still to be told
    Limits limits_;
    quint64 nextId_ = 1;
    quint64 blocksReceived_ = 0;
    qint64 held_ = 0;
    qint64 peakHeld_ = 0;
    bool echo_ = false;
    bool names_ = false;
    bool reapPosted_ = false;
    bool flushPosted_ = false;
    bool outOfDescriptors_ = false;
    bool anyDead_ = false;
    int sending_ = 0;     // clients with their sending side open
    int connections_ = 0; // clients not yet closed
};

} // namespace relay
