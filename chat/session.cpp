#include "session.h"
#include "apperror.h"
#include "protocol.h"

namespace chat {

Session::Session(QObject *parent) : QObject(parent)
{
    m_socket.setObjectName(QStringLiteral("ClientSocket1"));
    m_socket.OnConnect = [this] { onConnect(); };
    m_socket.OnDisconnect = [this] { onDisconnect(); };
    m_socket.OnRead = [this](const platform::SharedBytes &block) { emit blockReceived(block, channelOf(block.view())); };
    m_socket.OnError = [this](const QString &message) {
        refreshState();
        if (m_state == State::Idle)
            m_nicknameOwed = false; // the attempt failed: the nickname is never sent
        emit errorOccurred(message);
    };
}

void Session::setAddress(const QString &address) { m_socket.setAddress(address); }

void Session::setPort(qint32 port) { m_socket.setPort(port); }

void Session::open()
{
    if (m_socket.Active())
        return;
    m_nicknameOwed = false; // a fresh attempt: nothing from an earlier one is owed
    m_ended = false;
    try {
        m_socket.setActive(true);
    } catch (const platform::AppError &) {
        refreshState();
        throw;
    }
    refreshState();
}

void Session::close() { m_socket.setActive(false); }

void Session::announceNickname(const QByteArray &nickname)
{
    if (nickname != m_nickname) {
        m_nickname = nickname;
        emit nicknameChanged();
    }
    if (m_socket.Active())
        m_socket.SendText(nicknameMessage(nickname));
    else if (m_socket.Connecting())
        m_nicknameOwed = true;
}

void Session::sendOnChannel(int channelIndex, const QByteArray &text)
{
    if (text.isEmpty())
        return;
    // Text typed without a connection would be lost; the caller keeps it and says why.
    if (!m_socket.Active())
        throw platform::AppError(QStringLiteral("Not connected"));
    m_socket.SendText(channelMessage(channelIndex, text));
}

void Session::refreshState()
{
    const State now = m_socket.Active() ? State::Connected : m_socket.Connecting() ? State::Connecting : State::Idle;
    if (now == m_state)
        return;
    m_state = now;
    emit stateChanged(now);
}

void Session::onConnect()
{
    m_ended = false;
    m_socket.SendText(presenceMessage()); // raises when it fails, after the ending
    // The window's reaction first, so that whoever watches the state finds the window agreeing.
    emit connected();
    refreshState();
    if (m_nicknameOwed && m_socket.Active()) {
        m_nicknameOwed = false;
        m_socket.SendText(nicknameMessage(m_nickname));
    }
}

void Session::onDisconnect()
{
    m_nicknameOwed = false;
    m_ended = true;
    emit disconnected();
    refreshState();
}

} // namespace chat
