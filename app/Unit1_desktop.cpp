// The window's desktop side: who reads which page, the tray, the notifications and the tab marks,
// all wired here and fed by the window's handlers; and the names screen readers give the controls.
#include "Unit1.h"
#include "addressopener.h"
#include "firstframe.h"
#include "messagelist.h"
#include "onscreen.h"
#include "notifier.h"
#include "pagereading.h"
#include "programicon.h"
#include "readingwatcher.h"
#include "tabmarks.h"
#include "trayicon.h"
#include "windowfront.h"

#include "cp1251.h"
#include "handlerguard.h"
#include "session.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

void TForm1::wireDesktop()
{
    m_reading = new PageReading(this);
    watchReading(this, PageControl1, m_reading);
    // The window's first activation runs FormActivate, once per run.
    connect(m_reading, &PageReading::windowActivated, this, [this] {
        if (m_firstFocusSeen)
            return;
        m_firstFocusSeen = true;
        platform::guarded([this] { FormActivate(); });
    });
    for (const ChannelPage &c : m_channels)
        c.list->followReading(m_reading, c.index);
    m_tray = new TrayIcon(this, m_reading);
    // The tray tells two windows apart by their server and nickname.
    auto tellServer = [this] { platform::guarded([this] { m_tray->setServerLine(serverLine()); }); };
    connect(m_session, &chat::Session::stateChanged, this, tellServer); // a server asked for
    connect(m_session, &chat::Session::nicknameChanged, this, tellServer);
    for (QLineEdit *field : {Edit1, Edit2})
        connect(field, &QLineEdit::textChanged, this, tellServer);
    tellServer();
    m_tray->showConnection(false, idleCaption());
    m_notifier = new Notifier(this, m_reading);
    connect(m_notifier, &Notifier::channelClicked, this, [this](int channel) {
        platform::guarded([&] {
            PageControl1->setCurrentIndex(channel);
            bringToFront(this);
        });
    });
    markPagesWithNews(PageControl1, m_reading);
    wireMarks();
}

void TForm1::wireMarks()
{
    // One rule for the three pages; an address opens only through the desktop's opener.
    for (const ChannelPage &c : m_channels) {
        c.list->lineModel()->setMarks(&m_marks);
        connect(c.list, &MessageList::addressActivated, this, [](const QUrl &url) { openAddress(url); });
    }
    connect(m_session, &chat::Session::nicknameChanged, this, [this] {
        m_marks.setNickname(m_session->nickname());
        for (const ChannelPage &c : m_channels)
            c.list->viewport()->update();
    });
}

void TForm1::setHighlightWords(const QList<QByteArray> &words)
{
    m_marks.setWords(words);
    for (const ChannelPage &c : m_channels)
        c.list->viewport()->update();
}

void TForm1::showThenSetUp(const LaterSetUp &later)
{
    afterFirstFrame(this, [this, later] {
        QApplication::setWindowIcon(programIcon());
        if (later.logFolder)
            enableLog(*later.logFolder, later.replayLines);
        m_tray->show();
        m_notifier->setMentionsOnly(later.notifyMentionsOnly);
        if (later.notify)
            enableNotifications();
    });
    keepOnScreen(this);
    show();
}

void TForm1::enableNotifications()
{
    m_notifier->setSink(desktopNotifications(m_tray));
    m_notifier->setEnabled(true);
}

// Names for screen readers: a field or list is named after the label or page it belongs to, so
// the address field can be told from the port field and each list from the others. Buttons,
// labels and tabs are already named by their visible text.
void TForm1::nameForScreenReaders()
{
    Edit1->setAccessibleName(Label4->text());
    Edit2->setAccessibleName(Label5->text());
    for (const ChannelPage &c : m_channels) {
        const QString caption = PageControl1->tabText(PageControl1->indexOf(c.page));
        c.page->setAccessibleName(caption);
        c.list->setAccessibleName(caption);
        // The three pages share the prompt's words; the page tells them apart.
        c.compose->setAccessibleName(c.prompt->text());
        c.compose->setAccessibleDescription(caption);
        c.send->setAccessibleDescription(caption);
    }
    // The page control and its strip go by the page in front.
    QTabWidget *tabs = PageControl1;
    auto nameTabs = [tabs] {
        const QString caption = tabs->tabText(tabs->currentIndex());
        tabs->setAccessibleName(caption);
        tabs->tabBar()->setAccessibleName(caption);
    };
    nameTabs();
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs, nameTabs);
}

QString TForm1::serverLine() const
{
    // The server the session was last given; before any, the one the fields name.
    const chat::Session *session = m_session;
    QString address = session->address(), port;
    if (address.isEmpty()) {
        address = Edit1->text();
        port = Edit2->text();
    } else {
        port = QString::number(quint16(session->port())); // the TCP port it goes to
    }
    if (address.contains(QLatin1Char(':')))
        address = QLatin1Char('[') + address + QLatin1Char(']'); // an IPv6 literal
    QString line = QStringLiteral("Сервер: %1:%2").arg(address, port);
    if (!session->nickname().isEmpty())
        line += QStringLiteral(", ник: ") + platform::decode1251(session->nickname());
    return line;
}
