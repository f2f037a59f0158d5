/*
 * Drives a Session from its signals and one single-shot timer. A lost connection or a failed retry
 * goes to schedule(), which starts the timer; the timeout runs retry(), which opens the session
 * and schedules again if that throws. m_retrying tells these attempts from the user's, and
 * m_failures carries the back-off across short-lived connections.
 */
#include "reconnector.h"
#include "apperror.h"
#include "handlerguard.h"

#include <algorithm>

namespace chat {

Reconnector::Reconnector(Session &session, std::chrono::milliseconds unit, QObject *parent)
    : QObject(parent), m_session(session), m_unit(unit)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { platform::guarded([this] { retry(); }); });
    connect(&m_session, &Session::connected, this, &Reconnector::onConnected);
    connect(&m_session, &Session::disconnected, this, &Reconnector::onDisconnected);
    connect(&m_session, &Session::stateChanged, this, &Reconnector::onStateChanged);
}

void Reconnector::cancelRetries()
{
    m_timer.stop();
    m_pendingDelay = std::chrono::milliseconds(0);
    m_failures = 0;
    m_retrying = false;
    setNoTry();
}

void Reconnector::stop()
{
    cancelRetries();
    m_stopped = true;
}

void Reconnector::userEnds()
{
    cancelRetries();
    m_wasUp = false;
}

void Reconnector::openUntilConnected()
{
    cancelRetries();
    retry();
}

bool Reconnector::ownsError() const { return m_retrying && m_session.state() != Session::State::Connected; }

void Reconnector::onConnected()
{
    m_wasUp = true;
    m_upSince.start();
    m_retrying = false;
    m_timer.stop();
    setNoTry();
}

void Reconnector::onDisconnected()
{
    // An attempt that fails inside open() also emits disconnected(); the cleared flag keeps that
    // from scheduling a wait besides the one retry() starts.
    const bool wasUp = m_wasUp;
    m_wasUp = false;
    if (!wasUp || m_stopped)
        return;
    if (std::chrono::milliseconds(m_upSince.elapsed()) >= m_unit * kSteadyUnits)
        m_failures = 0;
    schedule();
}

void Reconnector::onStateChanged(Session::State state)
{
    // Our attempt failed after it had started: its error follows, and is ours.
    if (state == Session::State::Idle && m_retrying && !m_stopped && !m_timer.isActive())
        schedule();
}

void Reconnector::schedule()
{
    // Waits run 1, 2, 4, 8, 16, 32, then 60 units: at six failures 1 << 6 is 64, cut to 60, and
    // the inner min keeps the shift from overflowing as failures grow.
    const int units = std::min(1 << std::min(m_failures, 6), kMaxDelayUnits);
    ++m_failures;
    m_pendingDelay = m_unit * units;
    m_timer.start(m_pendingDelay);
    m_tryAnnounced = true;
    emit nextTryChanged(QDateTime::currentDateTime().addMSecs(m_pendingDelay.count()));
}

void Reconnector::retry()
{
    if (m_stopped || m_session.state() != Session::State::Idle)
        return; // the user got there first
    m_pendingDelay = std::chrono::milliseconds(0);
    setNoTry();
    // Set before open(), so that a state change or error signalled during the call already counts
    // as a retry's.
    m_retrying = true;
    try {
        m_session.open();
    } catch (const platform::AppError &) {
        schedule(); // refused at once: not the user's to see either
        return;
    }
    // What the prompt would send: the session puts it right after "#online".
    const QByteArray nickname = m_session.nickname();
    if (!nickname.isEmpty())
        m_session.announceNickname(nickname);
}

void Reconnector::setNoTry()
{
    // With nothing announced, cancelling emits no signal.
    if (!m_tryAnnounced)
        return;
    m_tryAnnounced = false;
    emit nextTryChanged(QDateTime());
}

} // namespace chat
