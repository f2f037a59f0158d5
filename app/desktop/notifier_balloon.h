#pragma once
// Notifications as balloons from the tray icon, where the desktop has no notification service
// of its own to ask (Windows). A balloon replaces the one before, whatever its channel.
#include "notifier.h"

#include <QPointer>

class BalloonNotifications : public NotificationSink {
    Q_OBJECT
public:
    explicit BalloonNotifications(TrayIcon *tray, QObject *parent = nullptr);
    void show(int channel, const QString &title, const QString &body, bool replace) override;

private:
    QPointer<TrayIcon> m_tray;
    int m_shownChannel = -1;
};
