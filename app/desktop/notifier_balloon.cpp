/*
 * Shows notifications through the tray icon and remembers the last channel, because the tray's
 * click signal does not say which one was meant.
 */
#include "notifier_balloon.h"
#include "trayicon.h"

BalloonNotifications::BalloonNotifications(TrayIcon *tray, QObject *parent) : NotificationSink(parent), m_tray(tray)
{
    if (tray)
        connect(tray, &TrayIcon::messageClicked, this, [this] {
            if (m_shownChannel >= 0)
                emit clicked(m_shownChannel);
        });
}

void BalloonNotifications::show(int channel, const QString &title, const QString &body, bool)
{
    // Returning before the channel is stored keeps clicks tied to the last balloon requested.
    if (!m_tray || !m_tray->canShowMessages())
        return;
    m_shownChannel = channel;
    m_tray->showMessage(title, body); // plain text: the balloon shows no markup
}
