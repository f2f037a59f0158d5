#include "trayicon.h"
#include "Unit1.h"
#include "notifier.h"
#include "programicon.h"
#include "windowfront.h"

#include "cp1251.h"
#include "handlerguard.h"
#include "session.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTabWidget>

namespace {
constexpr int kToolTipDelayMs = 300;
constexpr int kTrayLookIntervalMs = 2000;
constexpr int kTrayLooksAtMost = 30;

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

TrayIcon::TrayIcon(TForm1 *window) : QObject(window), m_window(window)
{
    m_toolTipTimer.setSingleShot(true);
    m_toolTipTimer.setInterval(kToolTipDelayMs);
    connect(&m_toolTipTimer, &QTimer::timeout, this, [this] { platform::guarded([this] { updateToolTip(); }); });

    chat::Session *session = window->session();
    connect(session, &chat::Session::connected, this, [this] {
        m_connected = true;
        platform::guarded([this] { updateIcon(); updateToolTip(); });
    });
    connect(session, &chat::Session::disconnected, this, [this] {
        m_connected = false;
        platform::guarded([this] { updateIcon(); updateToolTip(); });
    });
    connect(session, &chat::Session::stateChanged, this, [this] { toolTipSoon(); }); // a server asked for
    connect(session, &chat::Session::nicknameChanged, this, [this] { toolTipSoon(); });
    for (QLineEdit *field : {window->Edit1, window->Edit2})
        connect(field, &QLineEdit::textChanged, this, [this] { toolTipSoon(); });
    connect(window->PageControl1, &QTabWidget::currentChanged, this, [this] { seen(); });
    m_watched = window;
    window->installEventFilter(this);

    m_menu = std::make_unique<QMenu>();
    m_showOrHide = m_menu->addAction(QString());
    connect(m_showOrHide, &QAction::triggered, this, [this] { platform::guarded([this] { toggleWindow(); }); });
    // What closing the window comes to: the loop ends, and the window is destroyed after it.
    connect(m_menu->addAction(QStringLiteral("Выход")), &QAction::triggered, qApp, &QCoreApplication::quit);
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
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // A panel started with the session may come up after the program: look again for a while.
        if (m_trayLooks++ < kTrayLooksAtMost)
            QTimer::singleShot(kTrayLookIntervalMs, this, [this] { show(); });
        return;
    }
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

void TrayIcon::blockFiled(int channel)
{
    if (channel < 0 || channel >= chat::kChannelCount || !m_window)
        return;
    if (m_window->isActiveWindow() && m_window->PageControl1->currentIndex() == channel)
        return;
    ++m_unread[size_t(channel)];
    toolTipSoon();
}

void TrayIcon::seen()
{
    // The page in front of the active window is what the user is looking at.
    if (!m_window || !m_window->isActiveWindow())
        return;
    const int channel = m_window->PageControl1->currentIndex();
    if (channel >= 0 && channel < chat::kChannelCount && m_unread[size_t(channel)] != 0) {
        m_unread[size_t(channel)] = 0;
        toolTipSoon();
    }
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watched) {
        if (event->type() == QEvent::WindowActivate)
            platform::guarded([this] { seen(); });
        else if (event->type() == QEvent::Show)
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
    QString tip = m_connected ? connectedCaption() : idleCaption();
    if (m_window)
        tip += QLatin1Char('\n') + serverLine();
    for (const QString *line : {&m_ending, &m_status})
        if (!line->isEmpty())
            tip += QLatin1Char('\n') + *line;
    for (const chat::Channel &c : chat::kChannels) {
        const int n = m_unread[size_t(c.index)];
        tip += QLatin1Char('\n') + QString::fromUtf16(c.caption) + QLatin1String(": ")
               + (n == 0 ? QStringLiteral("нет новых") : QString::number(n) + QLatin1Char(' ') + Notifier::newWord(n));
    }
    m_toolTipTimer.stop();
    if (tip == m_toolTip)
        return;
    m_toolTip = tip;
    if (m_icon)
        m_icon->setToolTip(m_toolTip);
}

QString TrayIcon::serverLine() const
{
    // The server the session was last given; before any, the one the fields name.
    const chat::Session *session = m_window->session();
    QString address = session->address(), port;
    if (address.isEmpty()) {
        address = m_window->Edit1->text();
        port = m_window->Edit2->text();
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

void TrayIcon::updateIcon()
{
    if (m_icon)
        m_icon->setIcon(icon());
}
