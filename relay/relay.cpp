#include "relay.h"

#include "protocol.h"

#include <QTcpSocket>
#include <QTimer>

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

} // namespace

Relay::Relay(QObject *parent) : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, &Relay::acceptPending);
    connect(&server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // QTcpServer stops accepting after a failed accept (e.g. out of file descriptors);
        // try again a little later instead of going deaf for good.
        emit logLine(QStringLiteral("accept failed: %1").arg(server_.errorString()));
        QTimer::singleShot(1000, this, [this] { server_.resumeAccepting(); });
    });
}

Relay::~Relay()
{
    // Our handlers must not run while we are being torn down.
    for (const Client &c : std::as_const(clients_)) {
        c.socket->disconnect(this);
        c.socket->abort();
    }
    clients_.clear();
}

bool Relay::listen(const QHostAddress &address, quint16 port)
{
    return server_.listen(address, port);
}

void Relay::acceptPending()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        // Chat messages are small and each one should leave at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const Client client{socket, nextId_++};
        clients_.push_back(client);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { forwardFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
        emit logLine(QStringLiteral("client %1 connected from %2 port %3 (%4 connected)")
                         .arg(client.id)
                         .arg(socket->peerAddress().toString())
                         .arg(socket->peerPort())
                         .arg(clients_.size()));
    }
}

void Relay::forwardFrom(QTcpSocket *from)
{
    // Everything that arrived goes out as one write, so a block the sender wrote in one go
    // reaches the others in one piece as far as TCP lets it.
    const QByteArray block = from->readAll();
    if (block.isEmpty())
        return;
    ++blocksReceived_;
    const qsizetype i = indexOf(from);
    if (i < 0)
        return;
    if (names_)
        forwardNamed(i, block);
    else
        broadcast(block, echo_ ? nullptr : from);
}

void Relay::forwardNamed(qsizetype index, const QByteArray &block)
{
    Client &client = clients_[index];
    QTcpSocket *const from = client.socket;
    const QByteArrayView tag = chat::tagOf(block);
    if (tag == kPresenceTag)
        return;
    if (tag == kNicknameTag) {
        const QByteArray name = chat::bodyOf(block);
        if (name.isEmpty() || (client.named && name == client.nickname))
            return;
        const QByteArray text = client.named ? client.nickname + kNowCalled + name : name + kCame;
        client.named = true;
        client.nickname = name;
        broadcast(notice(text), from);
        return;
    }
    if (block.size() < chat::kTagLength) {
        broadcast(block, echo_ ? nullptr : from); // no tag, no text: nothing to put a name to
        return;
    }
    const QByteArray &name = client.named ? client.nickname : kUnnamed;
    broadcast(tag.toByteArray() + name + kSaidBy + chat::bodyOf(block), echo_ ? nullptr : from);
}

void Relay::broadcast(const QByteArray &bytes, const QTcpSocket *except)
{
    // A copy: drop() edits the list while we walk it.
    const QList<Client> targets = clients_;
    QList<Client> dropped;
    for (const Client &c : targets) {
        if (c.socket == except || c.socket->state() != QAbstractSocket::ConnectedState)
            continue;
        c.socket->write(bytes);
        const qint64 waiting = c.socket->bytesToWrite();
        if (waiting > kMaxPendingBytes) {
            drop(c, waiting);
            dropped.push_back(c);
        }
    }
    // Told only now, so every reader gets this block before the news of who was cut off.
    for (const Client &c : std::as_const(dropped))
        leave(c);
}

void Relay::leave(const Client &client)
{
    if (names_ && client.named)
        broadcast(notice(client.nickname + kLeft), client.socket);
}

void Relay::onDisconnected(QTcpSocket *socket)
{
    const qsizetype i = indexOf(socket);
    if (i < 0)
        return;
    // Bytes that came in with the goodbye still belong to the others.
    if (socket->bytesAvailable() > 0)
        forwardFrom(socket);
    const qsizetype j = indexOf(socket);
    if (j < 0)
        return;
    const Client client = clients_.takeAt(j);
    socket->disconnect(this);
    socket->deleteLater();
    emit logLine(QStringLiteral("client %1 disconnected (%2 connected)").arg(client.id).arg(clients_.size()));
    leave(client);
}

void Relay::drop(const Client &client, qint64 waiting)
{
    const qsizetype i = indexOf(client.socket);
    if (i < 0)
        return;
    clients_.removeAt(i);
    client.socket->disconnect(this);
    client.socket->abort();
    client.socket->deleteLater();
    emit logLine(QStringLiteral("client %1 dropped: %2 bytes waiting, it is not reading (%3 connected)")
                     .arg(client.id)
                     .arg(waiting)
                     .arg(clients_.size()));
}

qsizetype Relay::indexOf(const QTcpSocket *socket) const
{
    for (qsizetype i = 0; i < clients_.size(); ++i) {
        if (clients_.at(i).socket == socket)
            return i;
    }
    return -1;
}

} // namespace relay
