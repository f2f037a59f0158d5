// The window's side of the connection: the connect button and the nickname prompt, and how the
// caption and ConnectedFlag follow the session.
#include "Unit1.h"

#include "cp1251.h"
#include "errorreport.h"
#include "handlerguard.h"
#include "inputquery.h"
#include "messagelist.h"
#include "reconnector.h"
#include "session.h"
#include "strtoint.h"
#include "trayicon.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTime>
#include <utility>

void TForm1::Button2Click()
{
    if (m_reconnector)
        m_reconnector->cancelRetries(); // the user's own attempt from here on
    m_typedServer = {Edit1->text(), Edit2->text()};
    m_session->setAddress(Edit1->text());
    m_session->setPort(platform::StrToInt(Edit2->text()));
    m_session->open(); // unless connected: then only a new nickname goes out

    QString answer;
    QString initial = m_promptNickname; // remembered or given: Enter confirms it, typing replaces it
    while (answer.isEmpty()) {
        const std::optional<QString> reply =
            platform::InputQuery(QStringLiteral("Смена ника"), QStringLiteral("Введи свой ник"), initial, 255);
        if (!reply)
            return; // the application is quitting: send nothing
        answer = *reply;
        initial.clear(); // an empty answer brings the prompt back empty
    }
    m_session->announceNickname(platform::encode1251(answer));
    if (m_settings.rememberNickname)
        m_promptNickname = answer;
    rememberNickname(answer); // after it went out: a box about the file must not hold it up
    // Gone out (or going right after the presence): what the user types next is a message. Left
    // on this button, its first space would press it again and the rest become the nickname.
    if (m_session->state() != chat::Session::State::Idle) {
        m_channels[size_t(PageControl1->currentIndex())].compose->setFocus(Qt::OtherFocusReason);
        // Back in front after the prompt, for the window's keys too: without a window manager
        // nothing else makes it the active window again (keys still reach it, Alt+1 typed "1").
        activateWindow();
    }
}

// The session owns "connected" (ConnectedFlag reads it); these two handlers are where the caption
// and the tray learn of it.
void TForm1::ClientSocket1Connect()
{
    m_shownConnected = true; // what ends from here on was up
    setWindowTitle(connectedCaption());
    m_tray->showConnection(true, connectedCaption());
    rememberServer();
    // The first connection of a run needs no row; one that comes back after an ending does.
    if (m_connectionEnded)
        showConnectionInLists(QStringLiteral("подключено"));
}

void TForm1::ClientSocket1Disconnect()
{
    // Also run for an attempt that failed at once: only a connection that was up ends.
    const bool wasUp = std::exchange(m_shownConnected, false);
    setWindowTitle(idleCaption());
    m_tray->showConnection(false, idleCaption());
    // An alert going on would say "подключено" with nothing connected; the unread lines stay
    // marked on their pages and counted in the tray.
    stopAlert();
    if (wasUp) {
        m_connectionEnded = true;
        showConnectionInLists(QStringLiteral("связь прервалась"));
    }
}

void TForm1::showConnectionInLists(const QString &what)
{
    // Seen in the conversation, as the caption may not be: a row of each list, no line of it.
    const QString row = QStringLiteral("— %1 %2 —").arg(what, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    for (const ChannelPage &c : m_channels)
        c.list->appendConnectionRow(row);
}

void TForm1::reportEnding(const QString &message)
{
    // Reconnecting to a server that keeps dropping us would stack a box on a box for every
    // ending: while one is open, the tray tells the latest instead.
    if (m_endingBoxOpen) {
        m_tray->setEndingLine(QStringLiteral("Связь прервалась в %1: %2")
                                  .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), platform::withFullStop(message)));
        return;
    }
    m_endingBoxOpen = true;
    platform::deliverError(message); // modal: events, and further endings, come meanwhile
    m_endingBoxOpen = false;
    m_tray->setEndingLine(QString());
}

void TForm1::FormDestroy()
{
    if (m_reconnector)
        m_reconnector->stop(); // the user ends this connection
    m_session->close();
}

void TForm1::enableReconnect(std::chrono::milliseconds unit)
{
    if (m_reconnector)
        return;
    m_reconnectUnit = unit;
    m_reconnector = new chat::Reconnector(*m_session, unit, this);
    // Another server in the fields: the old one is no longer wanted.
    for (QLineEdit *field : {Edit1, Edit2})
        connect(field, &QLineEdit::textChanged, m_reconnector, &chat::Reconnector::cancelRetries);
    // A failed retry opens no box: the tray says when the next one is.
    connect(m_reconnector, &chat::Reconnector::nextTryChanged, this, [this](const QDateTime &at) {
        m_tray->setStatusLine(at.isValid() ? QStringLiteral("Следующая попытка в %1").arg(at.toString(QStringLiteral("HH:mm:ss")))
                                           : QString());
    });
}
