#pragma once
// platform/: a non-blocking, event-driven TCP client with Address, Port and Active properties, a send call,
// and OnConnect / OnDisconnect / OnRead / OnError events. It owns its descriptor, so every
// error it shows carries the system's own number. It knows nothing of windows and opens no box:
// an error met inside a call is thrown (AppError) from that call, one met outside any call goes
// to OnError for the owner to report.
//
// Endings: however a connection ends (the peer closes or resets it, a send or receive fails, the
// owner deactivates it), it ends on one path: whatever the system still holds for us is read and
// delivered through OnRead first, Active() turns false, OnDisconnect runs once, then the error
// (if any) is thrown or given to OnError.
#include <QByteArray>
#include <QList>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include "sharedbytes.h"
#include <deque>
#include <functional>

class QSocketNotifier;
class QHostInfo;

namespace platform {

class LingeringClose;

class ClientSocket : public QObject {
    Q_OBJECT
public:
    explicit ClientSocket(QObject *parent = nullptr);
    ~ClientSocket() override;

    QString Address() const { return m_address; }
    // An equal text (ASCII case ignored) is a no-op; a different one while Active raises.
    void setAddress(const QString &address);

    qint32 Port() const { return m_port; }
    // Only the low 16 bits name the TCP port.
    void setPort(qint32 port);

    // True from the moment a connect completes until the disconnection is reported.
    bool Active() const { return m_phase == Phase::Connected; }
    // True: starts a connect (abandoning one still pending) and returns at once. False: ends a
    // connected socket (OnDisconnect runs); does nothing while idle or connecting.
    void setActive(bool active);

    // A connect has been started and has neither completed nor failed.
    bool Connecting() const { return m_phase == Phase::LookingUp || m_phase == Phase::Connecting; }

    // Sends the bytes as one message. Nothing is lost: what the system cannot take yet is kept
    // and goes out in order. Does nothing when not connected.
    void SendText(const QByteArray &bytes);

    // Bytes handed to SendText that the system has not taken yet.
    qint64 pendingOutput() const;

    // The system's descriptor of the connection, or -1.
    qintptr descriptor() const { return m_fd; }

    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    std::function<void(const SharedBytes &block)> OnRead; // one read, one block
    std::function<void(const QString &message)> OnError;

private:
    enum class Phase { Idle, LookingUp, Connecting, Connected, Ending };
    enum class Ending { ByOwner, PeerClosed, Reset, ReceiveFailed, SendFailed };

    void abandonAttempt();
    void onLookedUp(const QHostInfo &info);
    void tryNextAddress(bool insideCall);
    void attemptFailed(int error);
    void onWritable();
    void pollConnecting();
    void onReadable();
    void becomeConnected();
    char *readSpace(qint64 size);
    SharedBytes takeRead(qint64 count);
    void deliverReceived(const SharedBytes &block);
    bool drainReceived();
    bool flushOutput(int *error);
    void endConnection(Ending why, int error, bool insideCall);
    void retireDescriptor(bool flushFirst);
    void stopNotifiers();
    void watch(bool read, bool write);
    void raiseError(const QString &message);

    QString m_address;
    qint32 m_port = 0;
    Phase m_phase = Phase::Idle;

    qintptr m_fd = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QSocketNotifier *m_exceptionNotifier = nullptr; // Windows reports some failed connects there
    QTimer m_connectPoll; // for a connect whose outcome the notifiers are not told of
    int m_lookupId = -1;
    QList<QHostAddress> m_candidates;
    qsizetype m_next = 0;
    quint16 m_tcpPort = 0;

    std::deque<QByteArray> m_output;
    qint64 m_outputOffset = 0; // into m_output.front()
    qint64 m_outputBytes = 0;

    QList<QPointer<LingeringClose>> m_lingering; // connections handing over their last output

    // Where reads go: shared with whoever keeps a block, written only past what was handed out.
    QByteArray m_arena;
    char *m_arenaWrite = nullptr;
    qsizetype m_arenaSize = 0;
    qsizetype m_arenaUsed = 0;
};

} // namespace platform
