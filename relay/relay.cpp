#include "relay.h"

#include <QTcpSocket>
#include <QTimer>

namespace relay {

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
    // A copy: drop() and disconnect handlers edit the list while we walk it.
    const QList<Client> targets = clients_;
    for (const Client &c : targets) {
        if (c.socket == from && !echo_)
            continue;
        if (c.socket->state() != QAbstractSocket::ConnectedState)
            continue;
        c.socket->write(block);
        const qint64 waiting = c.socket->bytesToWrite();
        if (waiting > kMaxPendingBytes)
            drop(c, waiting);
    }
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
    const quint64 id = clients_.at(j).id;
    clients_.removeAt(j);
    socket->disconnect(this);
    socket->deleteLater();
    emit logLine(QStringLiteral("client %1 disconnected (%2 connected)").arg(id).arg(clients_.size()));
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
