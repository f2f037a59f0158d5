/*
 * Accepted sockets join m_peers, and the newest is the one that sending, closing and recording
 * work on. Its reads pass through record() into two logs, which start empty again with a new
 * connection. The member waits rest on waitUntil(), which serves events between looks at its
 * condition, so client and server can share a thread; waitForResetAt() blocks in poll instead.
 */
#include "localserver.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <poll.h>
#include <sys/socket.h>

bool waitUntil(const std::function<bool()> &cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        // A nested loop that ends after a millisecond: events keep flowing, nothing sleeps.
        QEventLoop loop;
        QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool waitForResetAt(qintptr descriptor, int ms)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        pollfd p {int(descriptor), POLLIN, 0};
        // After 1200 of 5000 ms, 3800 are left; the floor of 0 matters because poll takes a
        // negative time as no limit.
        const int left = int(qMax<qint64>(0, ms - t.elapsed()));
        if (::poll(&p, 1, left) > 0 && (p.revents & (POLLERR | POLLHUP)))
            return true;
        if (t.elapsed() >= ms)
            return false;
        // A descriptor that is not open makes poll return at once, so going on would only spin
        // until the time-out.
        if (p.revents & POLLNVAL)
            return false;
    }
}

LocalServer::LocalServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalServer::onNewConnection);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
}

LocalServer::LocalServer(const QHostAddress &address, quint16 port)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalServer::onNewConnection);
    m_server.listen(address, port);
}

LocalServer::~LocalServer()
{
    // The sockets are children of m_server and may signal while it is destroyed; cutting the links
    // keeps the lambdas from running then.
    for (const auto &peer : m_peers)
        if (peer)
            peer->disconnect(this);
}

void LocalServer::onNewConnection()
{
    while (QTcpSocket *s = m_server.nextPendingConnection()) {
        m_peers.append(s);
        clearReads();
        m_peerClosed = false;
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
            if (m_reading && s == peer())
                record(s->readAll());
            if (m_endEach == Ending::Close)
                s->disconnectFromHost();
            else if (m_endEach == Ending::Reset)
                reset(s);
        });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            if (s == peer())
                m_peerClosed = true;
        });
    }
}

bool LocalServer::waitForConnection(int count, int ms)
{
    return waitUntil([&] { return connectionCount() >= count; }, ms);
}

bool LocalServer::waitForReceived(const QByteArray &expected, int ms)
{
    // The bytes since the last clearReads() must match exactly, so extra ones make this time out.
    return waitUntil([&] { return received() == expected; }, ms);
}

bool LocalServer::waitForPeerClosed(int ms)
{
    return waitUntil([&] { return m_peerClosed; }, ms);
}

void LocalServer::send(const QByteArray &block)
{
    peer()->write(block);
    peer()->flush();
}

void LocalServer::closePeer()
{
    peer()->disconnectFromHost();
}

void LocalServer::resetPeer() { reset(peer()); }

void LocalServer::reset(QTcpSocket *socket)
{
    // Linger on with a zero time-out makes close() send RST.
    struct linger lg {1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    socket->abort();
}

void LocalServer::setReading(bool reading)
{
    m_reading = reading;
    if (QTcpSocket *s = peer()) {
        // With room for one byte Qt stops reading, so data piles up in the system's buffers and
        // the client's sends can stall; 0 lifts the limit.
        s->setReadBufferSize(reading ? 0 : 1);
        // Bytes held back may have had their readyRead already, so they are recorded here.
        if (reading && s->bytesAvailable())
            record(s->readAll());
    }
}

void LocalServer::record(const QByteArray &read)
{
    m_reads.append(read);
    m_received.append(read);
}

void LocalServer::clearReads()
{
    m_reads.clear();
    m_received.clear();
}
