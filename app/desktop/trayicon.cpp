#include "trayicon.h"
#include "newcount.h"
#include "notifier.h"
#include "pagereading.h"
#include "programicon.h"
#include "windowfront.h"

#include "handlerguard.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {
constexpr int kToolTipDelayMs = 300;

QIcon greyed(const QIcon &icon)
{
    QIcon grey;
    for (const QSize &size : icon.availableSizes()) {
        QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int g = 128 + qGray(line[x]) / 2; // light grey: reads as "not connected"
                line[x] = qRgba(g, g, g, qAlpha(line[x]));
            }
        }
        grey.addPixmap(QPixmap::fromImage(image));
    }
    return grey;
}
} // namespace

TrayIcon::TrayIcon(QWidget *window, PageReading *reading) : QObject(window), m_window(window), m_reading(reading)
{
    m_toolTipTimer.setSingleShot(true);
    m_toolTipTimer.setInterval(kToolTipDelayMs);
    connect(&m_toolTipTimer, &QTimer::timeout, this, [this] { platform::guarded([this] { updateToolTip(); }); });
    connect(reading, &PageReading::unreadChanged, this, [this] { toolTipSoon(); });
    m_watched = window;
    window->installEventFilter(this);

    m_menu = std::make_unique<QMenu>();
    m_showOrHide = m_menu->addAction(QString());
    connect(m_showOrHide, &QAction::triggered, this, [this] { platform::guarded([this] { toggleWindow(); }); });
    // What closing the window comes to: the loop ends, and the window is destroyed after it.
    m_quit = m_menu->addAction(QStringLiteral("Выход"));
    connect(m_quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayIcon::updateMenu);
    updateMenu();
    updateToolTip();
}

TrayIcon::~TrayIcon()
{
    delete m_icon; // before its menu
}

QIcon TrayIcon::connectedIcon() { return programIcon(); }

QIcon TrayIcon::idleIcon()
{
    static const QIcon icon = greyed(programIcon());
    return icon;
}

QIcon TrayIcon::icon() const { return m_connected ? connectedIcon() : idleIcon(); }

void TrayIcon::show()
{
    if (m_icon)
        return;
    // Shown even where the desktop has no tray yet: a panel started with the session may come up
    // after the program, and Qt puts the icon in it when it does (it is told, it does not look
    // again and again, which would wake the program while nothing happens).
    m_icon = new QSystemTrayIcon(icon(), this);
    m_icon->setToolTip(m_toolTip);
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            platform::guarded([this] { toggleWindow(); });
    });
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &TrayIcon::messageClicked);
    m_icon->show();
}

int TrayIcon::unread(int channel) const { return m_reading ? m_reading->unread(channel) : 0; }

void TrayIcon::showConnection(bool connected, const QString &caption)
{
    const bool iconChanges = connected != m_connected;
    m_connected = connected;
    m_caption = caption;
    if (iconChanges)
        updateIcon();
    updateToolTip();
}

void TrayIcon::setServerLine(const QString &line)
{
    if (line == m_server)
        return;
    m_server = line;
    toolTipSoon();
}

void TrayIcon::setStatusLine(const QString &line)
{
    m_status = line;
    updateToolTip();
}

void TrayIcon::setEndingLine(const QString &line)
{
    m_ending = line;
    updateToolTip();
}

bool TrayIcon::canShowMessages() const { return m_icon && QSystemTrayIcon::supportsMessages(); }

void TrayIcon::showMessage(const QString &title, const QString &body)
{
    if (canShowMessages())
        m_icon->showMessage(title, body, connectedIcon());
}

// Asked of the widget, not of TForm1: the window's hide comes while it is destroyed, when it is no
// longer a TForm1.
bool TrayIcon::windowShown() const
{
    const QWidget *window = m_window.isNull() ? nullptr : static_cast<const QWidget *>(m_watched);
    return window && window->isVisible() && !window->isMinimized();
}

void TrayIcon::addBeforeQuit(const QList<QAction *> &actions)
{
    m_menu->insertActions(m_quit, actions);
}

void TrayIcon::updateMenu()
{
    m_showOrHide->setText(windowShown() ? QStringLiteral("Скрыть") : QStringLiteral("Показать"));
}

void TrayIcon::toggleWindow()
{
    if (!m_window)
        return;
    if (windowShown()) {
        // Hidden is not closed: a message box closed meanwhile must not end the program, and
        // showing the window again restores the rule (see eventFilter).
        QApplication::setQuitOnLastWindowClosed(false);
        m_window->hide();
    } else {
        bringToFront(m_window);
    }
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watched) {
        if (event->type() == QEvent::Show)
            QApplication::setQuitOnLastWindowClosed(true);
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::WindowStateChange)
            updateMenu();
    }
    return false;
}

void TrayIcon::toolTipSoon()
{
    if (!m_toolTipTimer.isActive())
        m_toolTipTimer.start();
}

void TrayIcon::updateToolTip()
{
    // The first line is always our own caption, so the tooltip is never taken for markup: Qt
    // looks only at the first line for that, and nothing from the server is ever in it.
    QString tip = m_caption;
    for (const QString *line : {&m_server, &m_ending, &m_status})
        if (!line->isEmpty())
            tip += QLatin1Char('\n') + *line;
    for (const chat::Channel &c : chat::kChannels) {
        const int n = unread(c.index);
        const int mentions = m_reading ? m_reading->unreadMentions(c.index) : 0;
        tip += QLatin1Char('\n') + QString::fromUtf16(c.caption) + QLatin1String(": ")
               + (n == 0 ? QStringLiteral("нет новых") : newcount::text(n))
               + (mentions > 0 ? QLatin1String(", ") + newcount::mentionsText(mentions) : QString());
    }
    m_toolTipTimer.stop();
    if (tip == m_toolTip)
        return;
    m_toolTip = tip;
    if (m_icon)
        m_icon->setToolTip(m_toolTip);
}

void TrayIcon::updateIcon()
{
    if (m_icon)
        m_icon->setIcon(icon());
}
