#include "relay.h"

#include "protocol.h"

#include <QSocketNotifier>

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace relay {

namespace {

const QByteArray kPresenceTag = chat::tagOf(chat::presenceMessage()).toByteArray();
const QByteArray kNicknameTag = chat::nicknameMessage({});
const QByteArray kUnnamed = QByteArrayLiteral("?");
const QByteArray kSaidBy = QByteArrayLiteral("> ");

// The notices' words in Windows-1251, the clients' code page.
const QByteArray kNoticeStart = QByteArrayLiteral("*** ");
const QByteArray kCame = QByteArrayLiteral(" \xE2\xEE\xF8\xB8\xEB");         // " вошёл"
const QByteArray kNowCalled = QByteArrayLiteral(" \xF2\xE5\xEF\xE5\xF0\xFC "); // " теперь "
const QByteArray kLeft = QByteArrayLiteral(" \xE2\xFB\xF8\xE5\xEB");         // " вышел"

QByteArray notice(const QByteArray &text)
{
    return chat::kChannelTags[0] + kNoticeStart + text;
}

// One read at most this much: each sender gets its turn, and one block stays small.
constexpr qsizetype kReadSize = 256 * 1024;

#ifdef Q_OS_WIN
using SendSize = int;
bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
bool interrupted() { return WSAGetLastError() == WSAEINTR; }
void closeSocket(qintptr fd) { ::closesocket(SOCKET(fd)); }
void setNonBlocking(qintptr fd)
{
    u_long on = 1;
    ::ioctlsocket(SOCKET(fd), FIONBIO, &on);
}
constexpr int kSendFlags = 0;
#else
using SendSize = size_t;
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
bool interrupted() { return errno == EINTR; }
void closeSocket(qintptr fd) { ::close(int(fd)); }
void setNonBlocking(qintptr fd) { ::fcntl(int(fd), F_SETFL, ::fcntl(int(fd), F_GETFL) | O_NONBLOCK); }
constexpr int kSendFlags = MSG_NOSIGNAL; // a gone reader is an error, not a signal
#endif

// A client that only receives is not read from, so its reset shows only as a pending error.
bool peerGone(qintptr fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) == 0 && error != 0;
}

} // namespace

// A block as held: once, however many queues share it.
struct Relay::Held {
    QByteArray bytes;
    qint64 *held;
    Held(QByteArray b, qint64 *h) : bytes(std::move(b)), held(h) { *held += bytes.size(); }
    ~Held() { *held -= bytes.size(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

struct Relay::Client {
    qintptr fd = -1;
    quint64 id = 0;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    std::deque<Block> queue;
    qsizetype offset = 0; // into queue.front()
    qint64 queued = 0;
    qint64 lastProgress = 0; // clock_ ms of the last byte it took, or of its queue filling
    bool sending = true;     // its sending side is open
    bool paused = false;     // not read from, to hold it back
    bool dead = false;
    bool named = false;
    QByteArray nickname;
};

Relay::Relay(QObject *parent) : QObject(parent), server_(this)
{
    clock_.start();
    scratch_.resize(kReadSize);
    connect(&server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // QTcpServer stops accepting after a failed accept (e.g. out of file descriptors);
        // try again a little later instead of going deaf for good.
        emit logLine(QStringLiteral("accept failed: %1").arg(server_.errorString()));
        QTimer::singleShot(1000, this, [this] { server_.resumeAccepting(); });
    });
    connect(&checker_, &QTimer::timeout, this, [this] {
        check();
        reap();
    });
    setLimits(limits_);
}

Relay::~Relay()
{
    for (const auto &c : clients_) {
        delete c->reader;
        delete c->writer;
        if (!c->dead)
            closeSocket(c->fd);
        c->queue.clear();
    }
    clients_.clear();
}

void Relay::setLimits(const Limits &limits)
{
    limits_ = limits;
    limits_.totalBytes = std::max(limits_.totalBytes, 2 * limits_.cutBytes + 2 * limits_.readerBytes);
    checker_.start(std::clamp(limits_.stallMs / 4, 10, 250));
}

bool Relay::listen(const QHostAddress &address, quint16 port)
{
    return server_.listen(address, port);
}

void Relay::unpauseAndStopSending(Client *c)
{
    if (c->paused)
        --paused_;
    if (c->sending)
        --sending_;
    c->paused = false;
    c->sending = false;
}

void Relay::adopt(qintptr fd)
{
    setNonBlocking(fd);
    // Chat messages are small and each one should leave at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    sockaddr_storage peer = {};
    socklen_t peerSize = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize);
    const QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
    const quint16 port = peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port)
                                                    : ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);

    auto owned = std::make_unique<Client>();
    Client *c = owned.get();
    c->fd = fd;
    c->id = nextId_++;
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
        pause(from);
        return;
    }
    const auto n = ::recv(from->fd, scratch_.data(), int(kReadSize), 0);
    if (n < 0) {
        if (!wouldBlock() && !interrupted())
            close(from, QStringLiteral("disconnected"));
        return;
    }
    if (n == 0) {
        finishSending(from);
        return;
    }
    ++blocksReceived_;
    const QByteArray block(scratch_.constData(), qsizetype(n));
    if (names_)
        forwardNamed(from, block);
    else
        broadcast(block, echo_ ? nullptr : from);
}

void Relay::forwardNamed(Client *client, const QByteArray &block)
{
    const QByteArrayView tag = chat::tagOf(block);
    if (tag == kPresenceTag)
        return;
    if (tag == kNicknameTag) {
        const QByteArray name = chat::bodyOf(block);
        if (name.isEmpty() || (client->named && name == client->nickname))
            return;
        const QByteArray text = client->named ? client->nickname + kNowCalled + name : name + kCame;
        client->named = true;
        client->nickname = name;
        broadcast(notice(text), client);
        return;
    }
    if (block.size() < chat::kTagLength) {
        broadcast(block, echo_ ? nullptr : client); // no tag, no text: nothing to put a name to
        return;
    }
    const QByteArray &name = client->named ? client->nickname : kUnnamed;
    broadcast(tag.toByteArray() + name + kSaidBy + chat::bodyOf(block), echo_ ? nullptr : client);
}

void Relay::broadcast(const QByteArray &bytes, const Client *except)
{
    const Block block = std::make_shared<const Held>(bytes, &held_);
    peakHeld_ = std::max(peakHeld_, held_);
    const qint64 now = clock_.elapsed();
    // By index: sendTo() may close a client, which only marks it.
    for (size_t i = 0; i < clients_.size(); ++i) {
        Client *c = clients_[i].get();
        if (c == except || c->dead)
            continue;
        if (c->queue.empty())
            c->lastProgress = now;
        c->queue.push_back(block);
        addQueued(c, bytes.size());
        sendTo(c);
    }
    check();
}

void Relay::sendTo(Client *to)
{
    bool progress = false;
    while (!to->dead && !to->queue.empty()) {
        const QByteArray &front = to->queue.front()->bytes;
        const qsizetype left = front.size() - to->offset;
        const auto n = ::send(to->fd, front.constData() + to->offset, SendSize(left), kSendFlags);
        if (n < 0) {
            if (interrupted())
                continue;
            if (!wouldBlock())
                close(to, QStringLiteral("disconnected"));
            break;
        }
        progress = true;
        addQueued(to, -qint64(n));
        to->offset += n;
        if (to->offset == front.size()) {
            to->queue.pop_front();
            to->offset = 0;
        }
    }
    if (progress)
        to->lastProgress = clock_.elapsed();
    if (!to->dead)
        to->writer->setEnabled(!to->queue.empty());
}

bool Relay::stalled(const Client *c) const
{
    return c->queued > 0 && clock_.elapsed() - c->lastProgress >= limits_.stallMs;
}

void Relay::addQueued(Client *c, qint64 delta)
{
    const bool wasHeavy = c->queued > limits_.readerBytes;
    c->queued += delta;
    heavy_ += int(c->queued > limits_.readerBytes) - int(wasHeavy);
}

bool Relay::mayRead(const Client *sender) const
{
    if (held_ > limits_.totalBytes)
        return false;
    if (heavy_ == 0)
        return true;
    for (const auto &c : clients_) {
        if (c->dead || (c.get() == sender && !echo_))
            continue;
        if (c->queued > limits_.readerBytes && !stalled(c.get()))
            return false;
    }
    return true;
}

// Senders held back whose targets have caught up (or been left behind) are read from again.
void Relay::pauseOrResume()
{
    if (paused_ == 0)
        return;
    for (size_t i = 0; i < clients_.size(); ++i) {
        Client *c = clients_[i].get();
        if (c->dead || !c->sending || !c->paused || !mayRead(c))
            continue;
        c->paused = false;
        --paused_;
        c->reader->setEnabled(true);
    }
}

void Relay::check()
{
    for (size_t i = 0; i < clients_.size(); ++i) {
        Client *c = clients_[i].get();
        if (c->dead)
            continue;
        if (c->queued > limits_.cutBytes && stalled(c))
            close(c, QStringLiteral("dropped: %1 bytes waiting, it is not reading").arg(c->queued));
        else if (!c->sending && (peerGone(c->fd) || (c->queued == 0 && clock_.elapsed() - c->lastProgress >= limits_.receiveOnlyMs)))
            close(c, QStringLiteral("disconnected"));
    }
    pauseOrResume();
}

void Relay::pause(Client *c)
{
    if (!c->paused)
        ++paused_;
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
    closeSocket(c->fd);
    c->queue.clear();
    addQueued(c, -c->queued);
    emit logLine(QStringLiteral("client %1 %2 (%3 connected)").arg(c->id).arg(why).arg(clientCount()));
    // Told from reap(), so every reader gets the block being sent now before this news.
    if (wasSending && names_ && c->named)
        leaving_.push_back(c->nickname);
    pauseOrResume();
    if (!reapPosted_) {
        reapPosted_ = true;
        QTimer::singleShot(0, this, [this] { reap(); });
    }
}

void Relay::leave(Client *c)
{
    if (names_ && c->named)
        broadcast(notice(c->nickname + kLeft), c);
}

// The dead go only here, outside every walk over the list.
void Relay::reap()
{
    reapPosted_ = false;
    while (!leaving_.isEmpty())
        broadcast(notice(leaving_.takeFirst() + kLeft), nullptr);
    if (!anyDead_)
        return;
    anyDead_ = false;
    const auto dead = std::stable_partition(clients_.begin(), clients_.end(), [](const auto &c) { return !c->dead; });
    for (auto it = dead; it != clients_.end(); ++it) {
        (*it)->reader->deleteLater();
        (*it)->writer->deleteLater();
    }
    clients_.erase(dead, clients_.end());
}

} // namespace relay
