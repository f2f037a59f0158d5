// The window's side of the settings: the dialog and the ways to it, "Отключиться", what is
// remembered (the server of a connection that came up, the nickname, the window's place) and
// what a change in the dialog does at once.
#include "Unit1.h"
#include "chatlog.h"
#include "messagelist.h"
#include "notifier.h"
#include "pagereading.h"
#include "rememberedplace.h"
#include "settingsdialog.h"
#include "trayicon.h"
#include "usergeometry.h"

#include "autostart.h"
#include "firstframe.h"
#include "cp1251.h"
#include "errorreport.h"
#include "handlerguard.h"
#include "reconnector.h"
#include "session.h"
#include "systemmenu.h"
#include "strtoint.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>

void TForm1::bindSettings()
{
    m_settingsAction = new QAction(QStringLiteral("Настройки…"), this);
    m_settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settingsAction->setShortcutVisibleInContextMenu(true);
    m_settingsAction->setShortcutContext(Qt::WindowShortcut);
    // As an action of the window, its shortcut works wherever the focus is in it.
    addAction(m_settingsAction);
    connect(m_settingsAction, &QAction::triggered, this, [this] { platform::guarded([this] { openSettings(); }); });
    m_disconnectAction = new QAction(QStringLiteral("Отключиться"), this);
    m_disconnectAction->setVisible(false); // while a connection is up
    connect(m_disconnectAction, &QAction::triggered, this, [this] { platform::guarded([this] { disconnectFromServer(); }); });
    connect(m_session, &chat::Session::stateChanged, m_disconnectAction,
            [this](chat::Session::State state) { m_disconnectAction->setVisible(state == chat::Session::State::Connected); });
    m_tray->addBeforeQuit({m_settingsAction, m_disconnectAction});
    // The system menu is the native window's: once there is one, after the first frame.
    afterFirstFrame(this, [this] {
        platform::addSystemMenuItem(this, m_settingsAction->text(), [this] { platform::guarded([this] { openSettings(); }); });
    });
    // Only while the window is not the one in front does the alert say anything new.
    connect(m_reading, &PageReading::windowActivated, this, [this] {
        if (m_settings.alertOnlyInactive && (Timer1->isActive() || Timer2->isActive()))
            platform::guarded([this] { stopAlert(); });
    });
}

void TForm1::useSettings(const std::optional<QString> &file, const Settings &values, bool mayWrite,
                         const CommandLineGave &fromCommandLine)
{
    m_settingsFile = file;
    m_settings = values;
    m_settingsMayBeWritten = mayWrite;
    m_commandLine = fromCommandLine;
    // Set once, and only when it differs: each change lays the field out again and tells the tray.
    auto fill = [](QLineEdit *field, const QString &remembered, const std::optional<QString> &given) {
        const QString &text = given ? *given : remembered;
        if ((given || !text.isEmpty()) && text != field->text())
            field->setText(text);
    };
    fill(Edit1, values.rememberServer ? values.address : QString(), fromCommandLine.address);
    fill(Edit2, values.rememberServer ? values.port : QString(), fromCommandLine.port);
    if (fromCommandLine.nickname)
        m_promptNickname = *fromCommandLine.nickname;
    else if (values.rememberNickname)
        m_promptNickname = values.nickname;
    if (values.reconnect)
        enableReconnect();
    for (const ChannelPage &c : m_channels)
        c.list->setFollowNewLines(values.followNewLines);
    // Before the first connect, the remembered nickname is the one lines name.
    if (m_session->nickname().isEmpty() && !m_promptNickname.isEmpty())
        m_marks.setNickname(platform::encode1251(m_promptNickname));
    useHighlightWords(values.highlightWords);
}

void TForm1::useHighlightWords(const QStringList &words)
{
    QList<QByteArray> bytes;
    for (const QString &w : words)
        bytes << platform::encode1251(w);
    setHighlightWords(bytes);
}

QMenu *TForm1::backgroundMenu()
{
    // Made when first asked for: the first frame does not need it.
    if (!m_backgroundMenu) {
        m_backgroundMenu = new QMenu(this);
        m_backgroundMenu->setObjectName(QStringLiteral("BackgroundMenu"));
        m_backgroundMenu->addActions({m_settingsAction, m_disconnectAction});
    }
    return m_backgroundMenu;
}

void TForm1::placeAsRemembered()
{
    if (m_commandLine.geometry || !m_settings.rememberWindow || !m_settings.windowGeometry)
        return;
    const QRect place = *m_settings.windowGeometry;
    if (!titleBarOnAScreen(place))
        return; // the designed place
    UserGeometry g;
    g.size = place.size();
    g.offset = place.topLeft();
    placeAsAsked(*this, g);
}

void TForm1::connectAtStart(const std::optional<QString> &nickname)
{
    if (!nickname || nickname->isEmpty()) {
        Button2Click(); // the prompt asks
        return;
    }
    m_typedServer = {Edit1->text(), Edit2->text()};
    m_session->setAddress(Edit1->text());
    m_session->setPort(platform::StrToInt(Edit2->text()));
    const QByteArray name = platform::encode1251(*nickname);
    // An empty address never connects: that is said at once, as the button says it.
    if (m_reconnector && !Edit1->text().isEmpty()) {
        // Nobody is there to press the button again: the morning the server is not up yet.
        m_session->announceNickname(name); // kept for the attempt
        m_reconnector->openUntilConnected();
        return;
    }
    m_session->open();
    m_session->announceNickname(name);
}

void TForm1::disconnectFromServer()
{
    if (m_reconnector)
        m_reconnector->userEnds();
    m_session->close();
}

void TForm1::disableReconnect()
{
    if (!m_reconnector)
        return;
    m_reconnector->stop();
    m_tray->setStatusLine(QString());
    delete m_reconnector;
    m_reconnector = nullptr;
}

void TForm1::openSettings()
{
    SettingsDialog dialog(m_settings, autostartExists(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const Settings before = m_settings;
    m_settings = dialog.values();
    // The remembered values are this run's, as they would be written now.
    if (m_settings.rememberServer && ConnectedFlag == 1 && !m_typedServer.first.isEmpty() && m_settings.address.isEmpty())
        m_settings.address = m_typedServer.first, m_settings.port = m_typedServer.second;
    m_settingsMayBeWritten = true;
    saveSettingsFile();
    if (dialog.autostart() != autostartExists()) {
        const QString failed = setAutostart(dialog.autostart());
        if (!failed.isEmpty())
            platform::deliverError(failed);
    }
    applyAtOnce(before, m_settings);
}

void TForm1::applyAtOnce(const Settings &before, const Settings &after)
{
    // What the command line set stays so for the run.
    if (!m_commandLine.log && (before.log != after.log || before.logFolder != after.logFolder)) {
        delete m_log; // the lines it has go to its folder first
        m_log = nullptr;
        if (after.log && !after.logFolder.isEmpty())
            enableLog(expandHome(after.logFolder), 0); // what is on the pages is there already
    }
    if (!m_commandLine.reconnect && before.reconnect != after.reconnect)
        after.reconnect ? enableReconnect(m_reconnectUnit) : disableReconnect();
    if (!m_commandLine.notifications && before.notifications != after.notifications) {
        m_notifier->setMentionsOnly(after.notifications == Settings::Notifications::Mentions);
        if (after.notifications != Settings::Notifications::None)
            enableNotifications();
        else
            m_notifier->setEnabled(false);
    }
    if (before.highlightWords != after.highlightWords)
        useHighlightWords(after.highlightWords);
    for (const ChannelPage &c : m_channels)
        c.list->setFollowNewLines(after.followNewLines);
    if (after.alertOnlyInactive && isActiveWindow() && (Timer1->isActive() || Timer2->isActive()))
        stopAlert();
}

void TForm1::saveSettingsFile()
{
    if (!m_settingsFile || !m_settingsMayBeWritten)
        return;
    const QString failed = saveSettings(*m_settingsFile, m_settings);
    if (!failed.isEmpty())
        platform::deliverError(failed);
}

void TForm1::rememberServer()
{
    if (!m_settings.rememberServer)
        return;
    // What the command line gave is not remembered: the file keeps what it had.
    auto remembered = [](const QString &typed, const std::optional<QString> &given, const QString &kept) {
        return given && *given == typed ? kept : typed;
    };
    const QString address = remembered(m_typedServer.first, m_commandLine.address, m_settings.address);
    const QString port = remembered(m_typedServer.second, m_commandLine.port, m_settings.port);
    if (address == m_settings.address && port == m_settings.port)
        return;
    m_settings.address = address;
    m_settings.port = port;
    saveSettingsFile();
}

void TForm1::rememberNickname(const QString &nickname)
{
    if (!m_settings.rememberNickname || nickname == m_settings.nickname
        || (m_commandLine.nickname && *m_commandLine.nickname == nickname))
        return;
    m_settings.nickname = nickname;
    saveSettingsFile();
}

void TForm1::rememberPlace()
{
    if (!m_settings.rememberWindow || m_commandLine.geometry || isMaximized() || isMinimized() || isFullScreen())
        return;
    const QRect place(pos(), size()); // the frame's place, the inside's size
    if (m_settings.windowGeometry == place)
        return;
    m_settings.windowGeometry = place;
    saveSettingsFile();
}
