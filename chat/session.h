#pragma once
// chat/: the chat session: one connection to the server, its state, presence before nickname, sending on
// a channel, and the received blocks with the channel each is filed under. Qt Core and Network
// only; the window shows what it signals and tells it what the user did.
//
// Wire order: "#online" goes out as soon as the connection is up, before anything else; a
// nickname given while the connect is still pending follows it right after.
#include "clientsocket.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace chat {

class Session : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Connecting, Connected };
    Q_ENUM(State)

    explicit Session(QObject *parent = nullptr);

    State state() const { return m_state; }
    // Connected, as the socket sees it: true from the connect until the disconnection.
    bool active() const { return m_socket.Active(); }

    // The server as typed. A changed value while connected raises
    // "Can't change value while socket is active"; an equal one is a no-op.
    void setAddress(const QString &address);
    void setPort(qint32 port);
    QString address() const { return m_socket.Address(); }
    qint32 port() const { return m_socket.Port(); }

    // Starts a fresh attempt unless connected (one still pending is abandoned). Raises when the
    // attempt fails at once, after disconnected().
    void open();
    // Ends the connection when connected (disconnected() runs); nothing otherwise.
    void close();

    // Sends "#nickn" + nickname now when connected; while a connect is pending, right after the
    // presence message; otherwise never.
    void announceNickname(const QByteArray &nickname);
    QByteArray nickname() const { return m_nickname; }

    // Sends the channel's tag + text as one message; empty text sends nothing. Raises
    // "Not connected" when there is no connection, and the socket's error when the send fails.
    void sendOnChannel(int channelIndex, const QByteArray &text);

    // While errorOccurred is emitted: whether the error is how a connection ended (it follows
    // disconnected()), rather than an attempt that failed.
    bool errorEndedConnection() const { return m_ended; }

    // Bytes handed over for sending that the system has not taken yet.
    qint64 pendingOutput() const { return m_socket.pendingOutput(); }

    // For measurements that look at the connection from the system's side.
    const platform::ClientSocket &socket() const { return m_socket; }

signals:
    // Fires only on a real change.
    void stateChanged(chat::Session::State state);
    // The connection is up and "#online" has gone out.
    void connected();
    // The connection has ended, or an attempt failed inside open().
    void disconnected();
    // A nickname other than the last was announced.
    void nicknameChanged();
    // One read: the whole block as it arrived (the read's own bytes, shared) and the channel it is
    // filed under; its body is bodyOf(block).
    void blockReceived(const platform::SharedBytes &block, int channelIndex);
    // An error met outside any call, for the error report.
    void errorOccurred(const QString &message);

private:
    void refreshState();
    void onConnect();
    void onDisconnect();

    platform::ClientSocket m_socket;
    State m_state = State::Idle;
    QByteArray m_nickname;
    bool m_nicknameOwed = false;
    bool m_ended = false; // disconnected() came since the last attempt or connect
};

} // namespace chat
