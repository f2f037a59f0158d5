#pragma once
// Notifications through the desktop's notification service (org.freedesktop.Notifications) on a
// D-Bus connection. Calls never wait: when no service answers, nothing is shown and nothing said.
#include "notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <array>

class DBusNotifications : public NotificationSink {
    Q_OBJECT
public:
    explicit DBusNotifications(const QDBusConnection &bus, QObject *parent = nullptr);
    void show(int channel, const QString &title, const QString &body, bool replace) override;

    // The service reads bodies as markup; ours are text.
    static QString markupEscaped(const QString &text);

private slots:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    std::array<uint, chat::kChannelCount> m_standing {}; // each channel's notification, 0 for none
    QHash<uint, int> m_channelOf;                         // every notification still on the desktop
};
