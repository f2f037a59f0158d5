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

    // A service that reads bodies as markup gets ours escaped; one that does not would show the
    // escapes, so it gets the text as it is. Until the service has said, bodies are escaped.
    static QString markupEscaped(const QString &text);
    bool bodyAsText() const { return m_bodyMarkup == Markup::No; }

private slots:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    void askCapabilities();

    enum class Markup { Unknown, Yes, No };
    Markup m_bodyMarkup = Markup::Unknown;
    bool m_asking = false;
    QDBusConnection m_bus;
    std::array<uint, chat::kChannelCount> m_standing {}; // each channel's notification, 0 for none
    QHash<uint, int> m_channelOf;                         // every notification still on the desktop
};
