#pragma once
// Gets a connection back by itself: after a connection ends in a way the user did not cause (the
// server closed or reset it, a receive or send failed), it opens the session again after 1, 2,
// 4 ... up to 60 delay units, and on success the session says what a press of the connect
// button and the prompt would: "#online", then "#nickn" with the last nickname. The waits go on
// doubling over connections that end soon after they are made (a server that accepts and drops
// every connection): only one that stayed up 60 units starts them again from one.
//
// Only connections that were up count: a first attempt that fails is the user's to repeat. The
// user's own actions (the connect button, a changed server field) cancel what is pending;
// whoever ends the connection for the user calls stop() first.
#include "session.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>

namespace chat {

class Reconnector : public QObject {
    Q_OBJECT
public:
    // unit: what one step of the back-off lasts (a second; less in tests).
    explicit Reconnector(Session &session, std::chrono::milliseconds unit = std::chrono::seconds(1),
                         QObject *parent = nullptr);

    // The longest wait, in units.
    static constexpr int kMaxDelayUnits = 60;
    // How long a connection has to stay up, in units, for the next wait to be one unit again.
    static constexpr int kSteadyUnits = 60;

    // Cancels a pending retry and starts the back-off afresh; the connection that is up (if any)
    // is still watched.
    void cancelRetries();
    // Never again: the user is ending the connection.
    void stop();
    // The user ends this connection (and only this one): it is not brought back, the next one
    // the user makes is watched again.
    void userEnds();
    // Opens the session now and, unlike a first attempt the user made, tries again after each
    // failure with the same waits until it is up: for a connect nobody is there to repeat.
    void openUntilConnected();

    bool retryPending() const { return m_timer.isActive(); }
    // The wait before the pending retry (zero when none).
    std::chrono::milliseconds pendingDelay() const { return m_pendingDelay; }

    // Whether an error the session reports belongs to a retry (its attempt failed): such errors
    // are not the user's to see, the next retry is the answer.
    bool ownsError() const;

signals:
    // When the next try is due; an invalid time when none is pending.
    void nextTryChanged(const QDateTime &at);

private:
    void onConnected();
    void onDisconnected();
    void onStateChanged(Session::State state);
    void schedule();
    void retry();
    void setNoTry();

    Session &m_session;
    std::chrono::milliseconds m_unit;
    QTimer m_timer;
    std::chrono::milliseconds m_pendingDelay {0};
    int m_failures = 0;       // waits since the last connection that stayed up
    QElapsedTimer m_upSince;  // since the connection came up
    bool m_wasUp = false;     // the session's connection is (or was, until it ended) up
    bool m_retrying = false;  // the session's current attempt is ours
    bool m_stopped = false;
    bool m_tryAnnounced = false;
};

} // namespace chat
