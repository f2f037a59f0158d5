#include "relay.h"
#include "names.h"

#include "protocol.h"
#include "socketsys.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstring>
#include <utility>


namespace relay {

namespace {

// One read at most this much: each sender gets its turn, and one block stays small.
constexpr qsizetype kReadSize = 256 * 1024;
// Blocks sent to one client in one call: pieces, and log entries looked at for them.
constexpr int kMaxGather = platform::sys::kMostPieces;
constexpr qint64 kMaxGatherEntries = 1024;
// Blocks up to a quarter of this share chunks of this size; larger ones get a store of their own.
constexpr qint64 kChunkBytes = 64 * 1024;
// New clients taken in one turn, so a flood of connects leaves room for the others' events.
constexpr int kMaxAcceptsPerTurn = 64;

// A client that only receives is not read from, so its reset shows only as a pending error.
bool peerGone(qintptr fd) { return platform::sys::pendingError(fd) != 0; }

} // namespace

struct Relay::Client {
    qintptr fd = -1;
    quint64 id = 0;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    qint64 next = 0;         // the log entry it gets next
    qsizetype offset = 0;    // how much of that entry it has had
    qint64 passed = 0;       // log bytes behind its place, those it never gets included
    qint64 ownAhead = 0;     // its own blocks' bytes ahead of its place, which it never gets
    qint64 lastProgress = 0; // clock_ ms of the last byte it took, or of its first one waiting
    QByteArray keptBack;     // this turn's reads, which may end inside a write
    bool sending = true;     // its sending side is open
    bool paused = false;     // not read from, to hold it back
    bool resumed = false;    // read from again after being held back
    bool blocking = false;   // in blockers_
    bool caughtUp = false;   // in caughtUp_
    bool behind = false;     // in behind_, its writer on
    bool dead = false;
    names::Speaker speaker;  // who it is, in names mode
};

namespace {
template<typename T>
void removeFrom(std::vector<T *> &list, const T *item)
{
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) {
        *it = list.back();
        list.pop_back();
    }
}
} // namespace

Relay::Relay(QObject *parent) : QObject(parent)
{
    clock_.start();
    scratch_.resize(kReadSize);
    connect(&checker_, &QTimer::timeout, this, [this] {
        check();
        resumeAccepting(); // descriptors may have come free elsewhere in the process
        reap();
    });
    setLimits(limits_);
}

Relay::~Relay()
{
    delete acceptor_;
    for (const auto &c : clients_) {
        delete c->reader;
        delete c->writer;
        if (!c->dead)
            platform::sys::closeDescriptor(c->fd);
    }
    clients_.clear();
}

void Relay::setLimits(const Limits &limits)
{
    limits_ = limits;
    limits_.totalBytes = std::max(limits_.totalBytes, 2 * limits_.cutBytes + 2 * limits_.readerBytes);
    limits_.quietMs = std::min(limits_.quietMs, limits_.stallMs);
    checker_.start(std::clamp(std::min(limits_.stallMs / 4, limits_.quietMs), 10, 250));
}

bool Relay::listen(const QHostAddress &address, quint16 port)
{
    if (!server_.listen(address, port))
        return false;
    server_.pauseAccepting();
    delete acceptor_;
    acceptor_ = new QSocketNotifier(server_.socketDescriptor(), QSocketNotifier::Read, this);
    connect(acceptor_, &QSocketNotifier::activated, this, [this] {
        acceptPending();
        reap();
    });
    return true;
}

void Relay::acceptPending()
{
    for (int i = 0; i < kMaxAcceptsPerTurn; ++i) {
        const platform::sys::Result taken = platform::sys::acceptOne(server_.socketDescriptor());
        if (taken.ok()) {
            outOfDescriptors_ = false;
            adopt(qintptr(taken.count));
            continue;
        }
        const int error = taken.error;
        if (!platform::sys::isOutOfDescriptors(error))
            return; // none waiting, or one that gave up before it was taken
        if (letIdleGo())
            continue;
        // The waiting client stays in the backlog; the listener would wake us for it at once.
        acceptor_->setEnabled(false);
        if (!outOfDescriptors_) {
            outOfDescriptors_ = true;
            emit logLine(QStringLiteral("cannot take new clients: %1 (error %2); they wait until a descriptor is free")
                             .arg(qt_error_string(error))
                             .arg(error));
        }
        return;
    }
}

// Clients that have left the chat and have nothing waiting go first when descriptors run short.
bool Relay::letIdleGo()
{
    bool any = false;
    for (size_t i = 0; i < clients_.size(); ++i) {
        Client *c = clients_[i].get();
        if (!c->dead && !c->sending && waiting(c) == 0) {
            close(c, QStringLiteral("disconnected (its descriptor was needed)"));
            any = true;
        }
    }
    return any;
}

void Relay::resumeAccepting()
{
    if (acceptor_ && !acceptor_->isEnabled())
        acceptor_->setEnabled(true);
}

void Relay::unpauseAndStopSending(Client *c)
{
    if (c->paused)
        removeFrom(pausedList_, c);
    if (c->sending)
        --sending_;
    c->paused = false;
    c->sending = false;
}

void Relay::adopt(qintptr fd)
{
    // Chat messages are small and each one should leave at once.
    platform::sys::setNoDelay(fd);
    // What a held-back sender leaves in the system stays below what the relay keeps back for
    // it, so its write is never passed on in two parts.
    platform::sys::setReceiveBuffer(fd, int(kReadSize));
    quint16 port = 0;
    const QHostAddress address = platform::sys::peerAddress(fd, &port);

    auto owned = std::make_unique<Client>();
    Client *c = owned.get();
    c->fd = fd;
    c->id = nextId_++;
    c->next = logEnd(); // what was sent before it came is not for it
    ++atEnd_;
    c->passed = logged_;
    c->caughtUp = true;
    caughtUp_.push_back(c);
    c->reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    c->writer = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    c->writer->setEnabled(false);
    connect(c->reader, &QSocketNotifier::activated, this, [this, c] { readFrom(c); reap(); });
    connect(c->writer, &QSocketNotifier::activated, this, [this, c] {
        sendTo(c);
        pauseOrResume();
        reap();
    });
    clients_.push_back(std::move(owned));
    ++connections_;
    ++sending_;
    emit logLine(QStringLiteral("client %1 connected from %2 port %3 (%4 connected)")
                     .arg(c->id)
                     .arg(address.toString())
                     .arg(port)
                     .arg(clientCount()));
    if (!mayRead(c))
        pause(c);
}

void Relay::readFrom(Client *from)
{
    if (from->dead || !from->sending)
        return;
    if (!mayRead(from)) {
        pause(from); // between two turns, so what it wrote is held back whole
        return;
    }
    for (;;) {
        const platform::sys::Result got = platform::sys::receiveSome(from->fd, scratch_.data(), kReadSize);
        if (!got.ok()) {
            if (!got.wouldBlock)
                close(from, QStringLiteral("disconnected"));
            else if (!from->keptBack.isEmpty())
                forward(from, takeKeptBack(from)); // it ended where the sender's write did
            return;
        }
        const qint64 n = got.count;
        if (n == 0) {
            if (!from->keptBack.isEmpty())
                forward(from, takeKeptBack(from));
            if (!from->dead)
                finishSending(from);
            return;
        }
        // A full read may end inside a write, with the rest still to come; so may the first
        // read after the sender was held back, which ends where its full window did.
        const bool mayEndInside = n == kReadSize || std::exchange(from->resumed, false);
        // Read on, whatever the push-back says: stopping here would leave the rest in the system
        // while the others' blocks go out.
        if (mayEndInside && from->keptBack.size() < kMaxTurnBytes) {
            from->keptBack.append(scratch_.constData(), qsizetype(n));
            held_ += n;
            peakHeld_ = std::max(peakHeld_, held_);
            continue;
        }
        if (from->keptBack.isEmpty()) {
            forward(from, QByteArrayView(scratch_.constData(), qsizetype(n)));
            return;
        }
        QByteArray block = takeKeptBack(from);
        block.append(scratch_.constData(), qsizetype(n));
        forward(from, block);
        return;
    }
}

QByteArray Relay::takeKeptBack(Client *from)
{
    held_ -= from->keptBack.size();
    return std::exchange(from->keptBack, {});
}

void Relay::forward(Client *from, QByteArrayView block)
{
    ++blocksReceived_;
    if (names_)
        forwardNamed(from, block);
    else
        broadcast(block, echo_ ? nullptr : from);
}

void Relay::forwardNamed(Client *client, QByteArrayView block)
{
    const names::Said said = names::translate(client->speaker, block);
    if (said.kind == names::Said::Kind::Notice)
        broadcast(said.bytes, client);
    else if (said.kind == names::Said::Kind::Message)
        broadcast(said.bytes, echo_ ? nullptr : client);
}

void Relay::broadcast(QByteArrayView bytes, Client *except)
{
    if (except && except->dead)
        except = nullptr;
    if (bytes.isEmpty() || connections_ - (except ? 1 : 0) <= 0)
        return; // nobody to get it
    std::shared_ptr<char[]> store;
    char *at = nullptr;
    if (bytes.size() > kChunkBytes / 4) {
        store.reset(new char[size_t(bytes.size())]);
        at = store.get();
    } else {
        if (!chunk_ || kChunkBytes - chunkUsed_ < bytes.size()) {
            chunk_.reset(new char[size_t(kChunkBytes)]);
            chunkUsed_ = 0;
        }
        store = chunk_;
        at = chunk_.get() + chunkUsed_;
        chunkUsed_ += bytes.size();
    }
    std::memcpy(at, bytes.data(), size_t(bytes.size()));
    // Those that had nothing left to get have this next.
    log_.push_back({std::move(store), at, bytes.size(), except ? except->id : 0, std::exchange(atEnd_, 0)});
    logged_ += bytes.size();
    held_ += bytes.size();
    peakHeld_ = std::max(peakHeld_, held_);
    if (except)
        except->ownAhead += bytes.size();
    // Sent once the loop comes round, so what came in meanwhile goes in the same call.
    if (!flushPosted_) {
        flushPosted_ = true;
        QMetaObject::invokeMethod(this, &Relay::flush, Qt::QueuedConnection);
    }
}

// Only clients with something new are touched: those that were caught up are sent to, those
// still behind are judged by how far behind they are now.
void Relay::flush()
{
    flushPosted_ = false;
    const qint64 now = clock_.elapsed();
    std::swap(snapshot_, caughtUp_);
    // By index: a client that cannot take its bytes is closed, which may queue a notice.
    for (size_t i = 0; i < snapshot_.size(); ++i) {
        Client *c = snapshot_[i];
        c->caughtUp = false;
        if (c->dead)
            continue;
        c->lastProgress = now; // nothing was waiting for it until now
        sendTo(c);
    }
    snapshot_.clear();
    snapshot_.assign(behind_.begin(), behind_.end());
    for (Client *c : snapshot_) {
        if (c->dead)
            continue;
        updateBlocking(c);
        cutIfStalled(c);
    }
    snapshot_.clear();
    pauseOrResume();
    reap();
}

qint64 Relay::waiting(const Client *c) const
{
    return c->dead ? 0 : logged_ - c->passed - c->ownAhead;
}

// Its own blocks are passed over where they stand: the place after those from `index` on.
qint64 Relay::pastOwn(Client *c, qint64 index)
{
    for (; index < logEnd(); ++index) {
        const Entry &e = entryAt(index);
        if (e.except != c->id)
            break;
        c->passed += e.size;
        c->ownAhead -= e.size;
    }
    return index;
}

void Relay::skipOwn(Client *c)
{
    moveTo(c, pastOwn(c, c->next));
}

// Moves its place on by `bytes` it was sent.
void Relay::advance(Client *c, qint64 bytes)
{
    c->passed += bytes;
    qint64 index = c->next;
    while (bytes > 0) {
        index = pastOwn(c, index);
        const qint64 rest = entryAt(index).size - c->offset;
        if (bytes < rest) {
            c->offset += qsizetype(bytes);
            moveTo(c, index);
            return;
        }
        bytes -= rest;
        c->offset = 0;
        ++index;
    }
    moveTo(c, pastOwn(c, index));
}

void Relay::moveTo(Client *c, qint64 index)
{
    const qint64 from = c->next;
    if (index == from)
        return;
    --clientsAt(from);
    ++clientsAt(index);
    c->next = index;
    if (from == logFirst_)
        trimLog();
}

// Blocks every client is past are let go.
void Relay::trimLog()
{
    while (!log_.empty() && log_.front().here == 0) {
        held_ -= log_.front().size;
        log_.pop_front();
        ++logFirst_;
    }
}

void Relay::sendTo(Client *to)
{
    bool progress = false;
    while (!to->dead) {
        skipOwn(to);
        platform::sys::Piece parts[kMaxGather];
        int count = 0;
        qint64 offered = 0;
        const qint64 last = std::min(logEnd(), to->next + kMaxGatherEntries);
        for (qint64 i = to->next; i < last && count < kMaxGather; ++i) {
            const Entry &e = entryAt(i);
            if (e.except == to->id)
                continue;
            const qsizetype skip = i == to->next ? to->offset : 0;
            const char *from = e.data + skip;
            offered += e.size - skip;
            if (count > 0 && parts[count - 1].data + parts[count - 1].size == from) {
                parts[count - 1].size += e.size - skip; // laid end to end: one piece
                continue;
            }
            parts[count++] = {from, e.size - skip};
        }
        if (count == 0)
            break;
        const platform::sys::Result sent = platform::sys::sendPieces(to->fd, parts, count);
        if (!sent.ok()) {
            if (!sent.wouldBlock)
                close(to, QStringLiteral("disconnected"));
            break;
        }
        progress = true;
        advance(to, sent.count);
        if (sent.count < offered)
            break; // the system is full: it says when it has room
    }
    if (progress) {
        to->lastProgress = clock_.elapsed();
        updateBlocking(to);
    }
    placeAfterSend(to);
}

// Caught up, or behind with its writer on.
void Relay::placeAfterSend(Client *c)
{
    if (c->dead)
        return;
    const bool behind = waiting(c) > 0;
    if (behind != c->behind) {
        c->behind = behind;
        c->writer->setEnabled(behind);
        if (behind)
            behind_.push_back(c);
        else
            removeFrom(behind_, c);
    }
    if (!behind && !c->caughtUp) {
        c->caughtUp = true;
        caughtUp_.push_back(c);
    }
}

bool Relay::cutIfStalled(Client *c)
{
    if (waiting(c) <= limits_.cutBytes || !stalled(c))
        return false;
    sendTo(c);
    if (c->dead || !stalled(c))
        return c->dead;
    close(c, QStringLiteral("dropped: %1 bytes waiting, it is not reading").arg(waiting(c)));
    return true;
}

// It has taken nothing for a while: the others are not held back for it below cutBytes.
// One still to be sent to by the next flush had nothing waiting until then.
bool Relay::quiet(const Client *c) const
{
    return !c->caughtUp && waiting(c) > 0 && clock_.elapsed() - c->lastProgress >= limits_.quietMs;
}

bool Relay::stalled(const Client *c) const
{
    return !c->caughtUp && waiting(c) > 0 && clock_.elapsed() - c->lastProgress >= limits_.stallMs;
}

// A reader holds the senders back while it is behind but still reading, and any client does
// while it is so far behind that it is to be cut if it stays so.
void Relay::updateBlocking(Client *c)
{
    const qint64 behind = c->dead ? 0 : waiting(c);
    const bool blocking = behind > limits_.cutBytes || (behind > limits_.readerBytes && !quiet(c));
    if (blocking == c->blocking)
        return;
    c->blocking = blocking;
    if (blocking)
        blockers_.push_back(c);
    else
        removeFrom(blockers_, c);
}

bool Relay::mayRead(const Client *sender) const
{
    if (held_ > limits_.totalBytes)
        return false;
    // Every client is every sender's target; only the one behind may go on talking (it is not
    // its own target without echo).
    return blockers_.empty() || (blockers_.size() == 1 && blockers_.front() == sender && !echo_);
}

// Senders held back whose targets have caught up (or been left behind) are read from again.
void Relay::pauseOrResume()
{
    if (pausedList_.empty() || held_ > limits_.totalBytes || blockers_.size() > 1)
        return;
    if (blockers_.size() == 1) {
        Client *only = blockers_.front();
        if (only->paused && mayRead(only)) {
            removeFrom(pausedList_, only);
            only->paused = false;
            only->resumed = true;
            only->reader->setEnabled(true);
        }
        return;
    }
    const std::vector<Client *> resumed = std::exchange(pausedList_, {});
    for (Client *c : resumed) {
        c->paused = false;
        c->resumed = true;
        c->reader->setEnabled(true);
    }
}

void Relay::check()
{
    for (size_t i = 0; i < clients_.size(); ++i) {
        Client *c = clients_[i].get();
        if (c->dead)
            continue;
        if (quiet(c))
            sendTo(c); // the system wakes us only once it has much room: see whether it took any
        updateBlocking(c);
        if (cutIfStalled(c))
            continue;
        if (!c->sending && (peerGone(c->fd) || (waiting(c) == 0 && clock_.elapsed() - c->lastProgress >= limits_.receiveOnlyMs)))
            close(c, QStringLiteral("disconnected"));
    }
    pauseOrResume();
}

void Relay::pause(Client *c)
{
    if (!c->paused)
        pausedList_.push_back(c);
    c->paused = true;
    c->reader->setEnabled(false);
}

void Relay::finishSending(Client *c)
{
    unpauseAndStopSending(c);
    c->reader->setEnabled(false);
    c->lastProgress = clock_.elapsed();
    emit logLine(QStringLiteral("client %1 closed its sending side (%2 connected)").arg(c->id).arg(clientCount()));
    leave(c);
    // Short of descriptors, one that has left with nothing waiting gives its own back at once.
    if (outOfDescriptors_ && waiting(c) == 0) {
        close(c, QStringLiteral("disconnected (its descriptor was needed)"));
    }
}

void Relay::close(Client *c, const QString &why)
{
    if (c->dead)
        return;
    const bool wasSending = c->sending;
    c->dead = true;
    anyDead_ = true;
    --connections_;
    unpauseAndStopSending(c);
    c->reader->setEnabled(false);
    c->writer->setEnabled(false);
    platform::sys::closeDescriptor(c->fd);
    // No longer holds what it was still to get.
    --clientsAt(c->next);
    if (c->next == logFirst_)
        trimLog();
    c->next = -1;
    c->passed = logged_;
    c->ownAhead = 0;
    c->offset = 0;
    updateBlocking(c);
    takeKeptBack(c);
    emit logLine(QStringLiteral("client %1 %2 (%3 connected)").arg(c->id).arg(why).arg(clientCount()));
    // Told from reap(), so every reader gets the block being sent now before this news.
    if (wasSending && names_ && c->speaker.named)
        leaving_.push_back(names::leftNotice(c->speaker));
    resumeAccepting(); // a descriptor is free
    pauseOrResume();
    if (!reapPosted_) {
        reapPosted_ = true;
        QTimer::singleShot(0, this, [this] { reap(); });
    }
}

void Relay::leave(Client *c)
{
    if (names_ && c->speaker.named)
        broadcast(names::leftNotice(c->speaker), c);
}

// The dead go only here, outside every walk over the list.
void Relay::reap()
{
    reapPosted_ = false;
    while (!leaving_.isEmpty())
        broadcast(leaving_.takeFirst(), nullptr);
    if (!anyDead_)
        return;
    anyDead_ = false;
    const auto isDead = [](const Client *c) { return c->dead; };
    caughtUp_.erase(std::remove_if(caughtUp_.begin(), caughtUp_.end(), isDead), caughtUp_.end());
    behind_.erase(std::remove_if(behind_.begin(), behind_.end(), isDead), behind_.end());
    const auto dead = std::stable_partition(clients_.begin(), clients_.end(), [](const auto &c) { return !c->dead; });
    for (auto it = dead; it != clients_.end(); ++it) {
        (*it)->reader->deleteLater();
        (*it)->writer->deleteLater();
    }
    clients_.erase(dead, clients_.end());
}

} // namespace relay
