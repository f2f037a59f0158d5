#include "clientsocket.h"
#include "apperror.h"
#include "socketsys.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

namespace platform {

namespace {
// How long a connection we are done with may take to hand over what it still has to send.
constexpr int kLingerMs = 10000;
// Reads are packed into buffers of this size (a larger read gets one of its own).
constexpr qsizetype kArenaBytes = 1 << 20;
// How often a pending connect's outcome is looked at besides the notifiers.
constexpr int kConnectPollMs = 100;
// At exit there is no loop left to wait in; this is how long the program waits instead.
constexpr int kExitFlushMs = 1000;

QString changeWhileActive() { return QStringLiteral("Can't change value while socket is active"); }

QString socketErrorText(int number, const char *api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(sys::errorDescription(number))
        .arg(number)
        .arg(QLatin1String(api));
}

QString asyncErrorText(int number) { return QStringLiteral("Asynchronous socket error %1").arg(number); }

// Sends queued messages in order, as far as the system takes them now. Returns 0 (all sent, or the
// rest would block) or the system's number; *finished grows by the size of each message fully sent.
int sendQueued(sys::Descriptor fd, std::deque<QByteArray> &queue, qint64 &offset, qint64 *finished)
{
    while (!queue.empty()) {
        const QByteArray &front = queue.front();
        const sys::Result r = sys::sendSome(fd, front.constData() + offset, front.size() - offset);
        if (r.wouldBlock)
            return 0;
        if (!r.ok())
            return r.error;
        offset += r.count;
        if (offset == front.size()) {
            *finished += front.size();
            queue.pop_front();
            offset = 0;
        }
    }
    return 0;
}


} // namespace

// A connection the program is done with that still has output to hand over: it goes on sending
// in the background, then closes; a peer that never reads has kLingerMs.
class LingeringClose : public QObject {
public:
    LingeringClose(QObject *owner, sys::Descriptor fd, std::deque<QByteArray> output, qint64 offset)
        : QObject(owner), m_fd(fd), m_output(std::move(output)), m_offset(offset),
          m_notifier(fd, QSocketNotifier::Write, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
            if (!sendSome() || m_output.empty())
                finish();
        });
        QTimer::singleShot(kLingerMs, this, [this] { finish(); });
    }
    ~LingeringClose() override { sys::closeDescriptor(m_fd); }

    // The loop is over: hand over what the system takes within the time left.
    void flushNow(const QElapsedTimer &since)
    {
        m_notifier.setEnabled(false);
        while (!m_output.empty() && since.elapsed() < kExitFlushMs) {
            if (!sys::waitWritable(m_fd, int(kExitFlushMs - since.elapsed())) || !sendSome())
                break;
        }
    }

private:
    // False when the connection is gone.
    bool sendSome()
    {
        qint64 finished = 0;
        return sendQueued(m_fd, m_output, m_offset, &finished) == 0;
    }
    void finish()
    {
        m_notifier.setEnabled(false);
        deleteLater();
    }

    sys::Descriptor m_fd;
    std::deque<QByteArray> m_output;
    qint64 m_offset;
    QSocketNotifier m_notifier;
};

ClientSocket::ClientSocket(QObject *parent) : QObject(parent)
{
    m_connectPoll.setInterval(kConnectPollMs);
    connect(&m_connectPoll, &QTimer::timeout, this, &ClientSocket::pollConnecting);
}

ClientSocket::~ClientSocket()
{
    abandonAttempt();
    if (m_phase == Phase::Connected)
        retireDescriptor(true);
    QElapsedTimer since;
    since.start();
    for (const QPointer<LingeringClose> &l : std::as_const(m_lingering)) {
        if (l) {
            l->flushNow(since);
            delete l.data();
        }
    }
}

void ClientSocket::setAddress(const QString &address)
{
    if (address.compare(m_address, Qt::CaseInsensitive) == 0)
        return;
    if (Active())
        throw AppError(changeWhileActive());
    m_address = address;
}

void ClientSocket::setPort(qint32 port)
{
    if (port == m_port)
        return;
    if (Active())
        throw AppError(changeWhileActive());
    m_port = port;
}

qint64 ClientSocket::pendingOutput() const { return m_outputBytes - m_outputOffset; }

void ClientSocket::setActive(bool active)
{
    if (!active) {
        if (m_phase == Phase::Connected)
            endConnection(Ending::ByOwner, 0, true);
        return; // idle, or a connect still pending: nothing to do
    }
    if (Active() || m_phase == Phase::Ending)
        return;
    abandonAttempt(); // a fresh attempt replaces one still pending
    if (m_address.isEmpty()) {
        if (OnDisconnect)
            OnDisconnect();
        throw AppError(QStringLiteral("No address specified"));
    }
    m_tcpPort = quint16(quint32(m_port) & 0xFFFFu);
    m_candidates.clear();
    m_next = 0;
    QHostAddress numeric;
    if (numeric.setAddress(m_address)) {
        m_candidates = {numeric};
        tryNextAddress(true);
        return;
    }
    // A name is looked up first, without blocking; every address it gives is tried in turn.
    m_phase = Phase::LookingUp;
    m_lookupId = QHostInfo::lookupHost(m_address, this, &ClientSocket::onLookedUp);
}

void ClientSocket::abandonAttempt()
{
    if (m_phase == Phase::LookingUp && m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    if (m_phase == Phase::LookingUp || m_phase == Phase::Connecting) {
        stopNotifiers();
        sys::closeDescriptor(m_fd);
        m_fd = sys::kNoDescriptor;
        m_phase = Phase::Idle;
    }
}

void ClientSocket::onLookedUp(const QHostInfo &info)
{
    if (m_phase != Phase::LookingUp || info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    m_candidates = info.addresses();
    m_next = 0;
    if (info.error() != QHostInfo::NoError || m_candidates.isEmpty()) {
        m_phase = Phase::Idle;
        raiseError(asyncErrorText(sys::hostNotFoundErrorNumber()));
        return;
    }
    tryNextAddress(false);
}

void ClientSocket::tryNextAddress(bool insideCall)
{
    // A numeric address is tried inside the activation call: a refusal there is raised from it,
    // after OnDisconnect. Looked-up addresses fail asynchronously, each tried once in turn.
    const QHostAddress address = m_candidates.at(m_next++);
    int error = 0;
    const sys::Descriptor fd = sys::openStream(address, &error);
    sys::Result r;
    if (fd == sys::kNoDescriptor) {
        r.error = error;
    } else {
        r = sys::startConnect(fd, address, m_tcpPort);
    }
    if (r.error != 0) {
        sys::closeDescriptor(fd);
        if (insideCall) {
            m_phase = Phase::Idle;
            if (OnDisconnect)
                OnDisconnect();
            throw AppError(socketErrorText(r.error, "connect"));
        }
        attemptFailed(r.error);
        return;
    }
    m_fd = fd;
    m_phase = Phase::Connecting;
    // Connected at once or in progress alike: the outcome is read once it is writable. A connect
    // that fails before the loop has begun to watch the descriptor is not always told of (Wine
    // posts no FD_CONNECT for it), so it is also looked at now and then.
    watch(false, true);
    m_connectPoll.start();
}

void ClientSocket::attemptFailed(int error)
{
    stopNotifiers();
    sys::closeDescriptor(m_fd);
    m_fd = sys::kNoDescriptor;
    m_phase = Phase::LookingUp; // between addresses
    if (m_next < m_candidates.size()) {
        tryNextAddress(false);
        return;
    }
    m_phase = Phase::Idle;
    raiseError(asyncErrorText(error));
}

void ClientSocket::watch(bool read, bool write)
{
    if (!m_readNotifier) {
        m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &ClientSocket::onReadable);
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &ClientSocket::onWritable);
#ifdef Q_OS_WIN
        m_exceptionNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
        connect(m_exceptionNotifier, &QSocketNotifier::activated, this, &ClientSocket::onWritable);
#endif
    }
    m_readNotifier->setEnabled(read);
    m_writeNotifier->setEnabled(write);
    if (m_exceptionNotifier)
        m_exceptionNotifier->setEnabled(m_phase == Phase::Connecting);
}

void ClientSocket::stopNotifiers()
{
    m_connectPoll.stop();
    for (QSocketNotifier **n : {&m_readNotifier, &m_writeNotifier, &m_exceptionNotifier}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater(); // may be the one whose signal is running now
            *n = nullptr;
        }
    }
}

void ClientSocket::onWritable()
{
    if (m_phase == Phase::Connecting) {
        const int outcome = sys::connectOutcome(m_fd);
        if (outcome < 0)
            return; // not yet
        if (outcome > 0) {
            attemptFailed(outcome);
            return;
        }
        becomeConnected();
        return;
    }
    if (m_phase != Phase::Connected)
        return;
    int error = 0;
    if (!flushOutput(&error))
        endConnection(Ending::SendFailed, error, false);
    else if (m_output.empty() && m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void ClientSocket::pollConnecting()
{
    if (m_phase != Phase::Connecting)
        return;
    const int outcome = sys::pollConnect(m_fd);
    if (outcome > 0)
        attemptFailed(outcome);
    else if (outcome == 0)
        becomeConnected();
}

void ClientSocket::becomeConnected()
{
    m_phase = Phase::Connected;
    m_connectPoll.stop();
    sys::setNoDelay(m_fd);
    watch(true, false);
    if (!OnConnect)
        return;
    try {
        OnConnect();
    } catch (const AppError &e) {
        raiseError(e.message());
    }
}

void ClientSocket::onReadable()
{
    if (m_phase != Phase::Connected)
        return;
    // One read takes everything the system holds at this moment.
    const qint64 readable = sys::bytesReadable(m_fd);
    char *into = readSpace(qMax<qint64>(readable, 1));
    const sys::Result r = sys::receiveSome(m_fd, into, qMax<qint64>(readable, 1));
    if (r.wouldBlock)
        return;
    if (r.error != 0) {
        endConnection(sys::isReset(r.error) ? Ending::Reset : Ending::ReceiveFailed, r.error, false);
        return;
    }
    if (r.count == 0) {
        endConnection(Ending::PeerClosed, 0, false);
        return;
    }
    deliverReceived(takeRead(r.count));
}

char *ClientSocket::readSpace(qint64 size)
{
    // Reads are packed one after another into a buffer that whoever keeps them shares; a read
    // that does not fit what is left gets a new buffer, of its own size when it is large.
    if (m_arenaSize - m_arenaUsed < size) {
        m_arena = QByteArray(qsizetype(qMax<qint64>(kArenaBytes, size)), Qt::Uninitialized);
        // Taken once, while nobody shares it: later writes go past every byte handed out, and the
        // buffer itself is never modified through QByteArray (which would copy a shared one).
        m_arenaWrite = m_arena.data();
        m_arenaSize = m_arena.size();
        m_arenaUsed = 0;
    }
    return m_arenaWrite + m_arenaUsed;
}

SharedBytes ClientSocket::takeRead(qint64 count)
{
    SharedBytes block(m_arena, m_arenaUsed, qsizetype(count));
    m_arenaUsed += count;
    return block;
}

void ClientSocket::deliverReceived(const SharedBytes &block)
{
    if (!OnRead)
        return;
    // While a handler holds a read back (a box open inside it), what comes next waits in the
    // system for it; the read after it finds all of that at once.
    QPointer<ClientSocket> self(this);
    QSocketNotifier *reading = m_readNotifier;
    if (reading)
        reading->setEnabled(false);
    try {
        OnRead(block);
    } catch (const AppError &e) {
        if (self)
            raiseError(e.message());
    }
    if (self && reading == m_readNotifier && m_phase == Phase::Connected)
        reading->setEnabled(true);
}

bool ClientSocket::drainReceived()
{
    // What arrived before the end is delivered before the end. False when the socket went away
    // or its connection ended meanwhile.
    QPointer<ClientSocket> self(this);
    const sys::Descriptor fd = m_fd;
    for (;;) {
        const qint64 readable = sys::bytesReadable(fd);
        if (readable <= 0)
            return true;
        char *into = readSpace(readable);
        const sys::Result r = sys::receiveSome(fd, into, readable);
        if (!r.ok() || r.count == 0)
            return true;
        deliverReceived(takeRead(r.count));
        if (!self || m_fd != fd)
            return false;
    }
}

bool ClientSocket::flushOutput(int *error)
{
    qint64 finished = 0;
    *error = sendQueued(m_fd, m_output, m_outputOffset, &finished);
    m_outputBytes -= finished;
    return *error == 0;
}

void ClientSocket::SendText(const QByteArray &bytes)
{
    if (m_phase != Phase::Connected || bytes.isEmpty())
        return;
    m_output.push_back(bytes);
    m_outputBytes += bytes.size();
    if (m_output.size() > 1)
        return; // earlier output still waits: this goes out after it
    int error = 0;
    if (!flushOutput(&error)) {
        endConnection(Ending::SendFailed, error, true);
        return;
    }
    if (!m_output.empty())
        m_writeNotifier->setEnabled(true);
}

void ClientSocket::endConnection(Ending why, int error, bool insideCall)
{
    if (m_phase != Phase::Connected)
        return;
    m_phase = Phase::Ending;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    QPointer<ClientSocket> self(this);
    if (why != Ending::ByOwner && !drainReceived())
        return;

    QString message;
    if (why == Ending::Reset || (why == Ending::SendFailed && sys::wasReset(m_fd, error)))
        message = asyncErrorText(sys::resetErrorNumber()); // a reset reads the same however it is met
    else if (why == Ending::SendFailed)
        message = socketErrorText(error, "send");
    else if (why == Ending::ReceiveFailed)
        message = socketErrorText(error, "recv");

    // Idle before OnDisconnect runs, so a handler that reconnects from it starts afresh.
    const bool flushFirst = why == Ending::ByOwner || why == Ending::PeerClosed;
    retireDescriptor(flushFirst);
    m_phase = Phase::Idle;
    if (OnDisconnect)
        OnDisconnect();
    if (!self || message.isEmpty())
        return;
    if (insideCall)
        throw AppError(message);
    raiseError(message);
}

void ClientSocket::retireDescriptor(bool flushFirst)
{
    stopNotifiers();
    const sys::Descriptor fd = m_fd;
    m_fd = sys::kNoDescriptor;
    std::deque<QByteArray> output;
    output.swap(m_output);
    const qint64 offset = m_outputOffset;
    m_outputOffset = 0;
    m_outputBytes = 0;
    // A peer that has only stopped sending may still read what we queued for it.
    m_lingering.removeAll(nullptr);
    if (flushFirst && !output.empty())
        m_lingering.append(new LingeringClose(this, fd, std::move(output), offset));
    else
        sys::closeDescriptor(fd);
}

void ClientSocket::raiseError(const QString &message)
{
    if (OnError)
        OnError(message);
}

} // namespace platform
