#include "clientsocket.h"
#include "apperror.h"
#include "handlerguard.h"
#include "socketsys.h"

#include <QEvent>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

namespace platform {

namespace {
// How long a connection we are done with may take to hand over what it still holds.
constexpr int kLingerMs = 10000;

QString changeWhileActive() { return QStringLiteral("Can't change value while socket is active"); }
} // namespace

ClientSocket::ClientSocket(QObject *parent) : QObject(parent) {}

ClientSocket::~ClientSocket()
{
    // At exit, give what is still queued a moment to reach a reading server.
    const auto children = findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    for (QTcpSocket *s : children) {
        s->disconnect(this);
        if (s->state() == QAbstractSocket::ClosingState && s->bytesToWrite() > 0)
            s->waitForDisconnected(1000);
        s->abort();
    }
}

void ClientSocket::setAddress(const QString &address)
{
    if (address.compare(m_address, Qt::CaseInsensitive) == 0)
        return;
    if (m_active)
        throw AppError(changeWhileActive());
    m_address = address;
}

void ClientSocket::setPort(qint32 port)
{
    if (port == m_port)
        return;
    if (m_active)
        throw AppError(changeWhileActive());
    m_port = port;
}

void ClientSocket::setActive(bool active)
{
    if (active) {
        if (!m_active)
            startConnect();
        return;
    }
    if (!m_active)
        return; // idle, or a connect still pending: nothing to do
    m_active = false;
    raise(OnDisconnect);
    if (QTcpSocket *c = m_connection) {
        m_connection = nullptr;
        dropConnection(c);
    }
}

void ClientSocket::startConnect()
{
    if (m_connection) {
        // An earlier attempt is still pending: abandon it for the fresh one.
        QTcpSocket *old = m_connection;
        m_connection = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    m_connecting = false;
    m_resetSeen = false;

    if (m_address.isEmpty()) {
        raise(OnDisconnect);
        throw AppError(QStringLiteral("No address specified"));
    }

    auto *c = new QTcpSocket(this);
    m_connection = c;
    connect(c, &QTcpSocket::connected, this, [this, c] { if (c == m_connection) onConnected(); });
    connect(c, &QTcpSocket::readyRead, this, [this, c] { if (c == m_connection) onReadyRead(); });
    connect(c, &QTcpSocket::errorOccurred, this,
            [this, c](QAbstractSocket::SocketError e) { if (c == m_connection) onErrorOccurred(int(e)); });
    connect(c, &QTcpSocket::disconnected, this, [this, c] { if (c == m_connection) onDisconnected(); });

    m_connecting = true;
    m_inside = Inside::Activation;
    m_errorInside = -1;
    // Only the low 16 bits name the TCP port. Numeric addresses connect at once; anything else
    // is looked up first, without blocking.
    c->connectToHost(m_address, quint16(quint32(m_port) & 0xFFFFu));
    m_inside = Inside::Nothing;

    if (m_errorInside >= 0) {
        const int number = sys::errorNumber(QAbstractSocket::SocketError(m_errorInside));
        m_connecting = false;
        m_connection = nullptr;
        dropConnection(c);
        raise(OnDisconnect);
        throw AppError(socketErrorText(number, "connect"));
    }
}

void ClientSocket::dropConnection(QTcpSocket *c)
{
    c->disconnect(this);
    connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
    c->disconnectFromHost();
    if (c->state() == QAbstractSocket::UnconnectedState) {
        c->deleteLater();
    } else {
        // A peer that never reads must not keep the socket alive for ever.
        QTimer::singleShot(kLingerMs, c, [c] { c->abort(); c->deleteLater(); });
    }
}

void ClientSocket::SendText(const QByteArray &bytes)
{
    QTcpSocket *c = m_connection;
    if (!m_active || !c)
        return;
    m_inside = Inside::Send;
    m_errorInside = -1;
    c->write(bytes);
    // One message, one send call, as far as the system takes it now; Qt keeps the rest.
    c->flush();
    m_inside = Inside::Nothing;
    if (m_errorInside >= 0) {
        const int number = m_resetSeen || sys::connectionWasReset(c->socketDescriptor())
                               ? sys::resetErrorNumber()
                               : m_errorInside == QAbstractSocket::RemoteHostClosedError
                                     ? sys::brokenPipeErrorNumber()
                                     : sys::errorNumber(QAbstractSocket::SocketError(m_errorInside));
        m_active = false;
        m_connection = nullptr;
        raise(OnDisconnect);
        dropConnection(c);
        throw AppError(socketErrorText(number, "send"));
    }
    if (c->bytesToWrite() > 0)
        watchNotifiers(); // the write notifier exists now
}

QByteArray ClientSocket::ReceiveText() { return m_connection ? m_connection->readAll() : QByteArray(); }

qint64 ClientSocket::pendingOutput() const { return m_connection ? m_connection->bytesToWrite() : 0; }

void ClientSocket::watchNotifiers()
{
    // Qt reads a reset as an orderly close and closes the descriptor at once; we look at the
    // connection's state each time it becomes readable or writable, before Qt does.
    const auto notifiers = m_connection->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *n : notifiers) {
        n->removeEventFilter(this);
        n->installEventFilter(this);
    }
}

bool ClientSocket::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::SockAct && m_active && m_connection && watched->parent()
        && watched->parent()->parent() == m_connection) {
        const qintptr descriptor = m_connection->socketDescriptor();
        if (!m_resetSeen)
            m_resetSeen = sys::connectionWasReset(descriptor);
        // Qt takes the end of the peer's data for the end of the connection and drops what it has
        // not sent yet. A peer that has only stopped sending may still read: when output is
        // queued, the connection ends here, before Qt reads that end, and the output goes out.
        const auto *notifier = qobject_cast<QSocketNotifier *>(watched);
        if (!m_resetSeen && notifier && notifier->type() == QSocketNotifier::Read
            && m_connection->bytesToWrite() > 0 && sys::peerClosedInOrder(descriptor)) {
            closedByPeerWithOutputQueued();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ClientSocket::closedByPeerWithOutputQueued()
{
    QTcpSocket *c = m_connection;
    m_active = false;
    m_connection = nullptr;
    dropConnection(c); // stops reading, sends what is queued (for a while at most), then closes
    QMetaObject::invokeMethod(this, [this] { guarded([this] { raise(OnDisconnect); }); }, Qt::QueuedConnection);
}

void ClientSocket::onConnected()
{
    m_connecting = false;
    m_active = true;
    m_connection->setSocketOption(QAbstractSocket::LowDelayOption, 1); // each message its own segment
    watchNotifiers();
    guarded([this] { raise(OnConnect); });
}

void ClientSocket::onReadyRead()
{
    guarded([this] { raise(OnRead); });
}

void ClientSocket::onErrorOccurred(int error)
{
    if (m_inside != Inside::Nothing) {
        if (m_errorInside < 0)
            m_errorInside = error;
        return;
    }
    if (m_connecting) {
        // The attempt failed after the activation call returned.
        m_connecting = false;
        QTcpSocket *c = m_connection;
        m_connection = nullptr;
        if (c) {
            c->disconnect(this);
            c->deleteLater();
        }
        const QString report = QStringLiteral("Asynchronous socket error %1").arg(sys::errorNumber(QAbstractSocket::SocketError(error)));
        // Report once Qt has finished with the socket, not from inside its own code.
        QMetaObject::invokeMethod(this, [report] { deliverError(report); }, Qt::QueuedConnection);
        return;
    }
    if (!m_active)
        return;
    QString report;
    if (m_resetSeen)
        report = QStringLiteral("Asynchronous socket error %1").arg(sys::resetErrorNumber());
    else if (error != QAbstractSocket::RemoteHostClosedError)
        report = socketErrorText(sys::errorNumber(QAbstractSocket::SocketError(error)), "recv");
    endConnection(report);
}

void ClientSocket::onDisconnected()
{
    if (m_active)
        endConnection(QString());
}

void ClientSocket::endConnection(const QString &report)
{
    // The connection is gone (closed by the peer, reset, or failed). Tell the window, then report.
    m_active = false;
    QTcpSocket *c = m_connection;
    m_connection = nullptr;
    if (c) {
        c->disconnect(this);
        c->deleteLater();
    }
    QMetaObject::invokeMethod(this, [this, report] {
        guarded([this] { raise(OnDisconnect); });
        if (!report.isEmpty())
            deliverError(report);
    }, Qt::QueuedConnection);
}

QString ClientSocket::socketErrorText(int number, const char *api) const
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(sys::errorDescription(number))
        .arg(number)
        .arg(QLatin1String(api));
}

void ClientSocket::raise(const Event &event)
{
    if (event)
        event(*this);
}

} // namespace platform
