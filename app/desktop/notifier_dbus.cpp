/*
 * Sends notifications as asynchronous D-Bus calls and learns their ids from the replies. Each id
 * is kept twice: by channel, to replace the standing notification, and by id, to find the channel
 * when the service reports a click or a closing. The service's capabilities decide whether bodies
 * are escaped.
 */
#include "notifier_dbus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The key sent with each notification and compared when an action comes back; the specification
// reserves it for a click on the notification itself.
const QString kDefaultAction = QStringLiteral("default");
// Our notifications are cleared from the list of known ones when there are more than this,
// should a service never say that it closed them.
constexpr qsizetype kKnownAtMost = 256;
} // namespace

DBusNotifications::DBusNotifications(const QDBusConnection &bus, QObject *parent) : NotificationSink(parent), m_bus(bus)
{
    // The slots are matched by their text at run time, so a changed parameter list would still
    // compile but no longer connect.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint,QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint,uint)));
    askCapabilities();
}

// m_asking keeps it to one question at a time. A failed reply leaves the markup Unknown, which
// makes show() ask again.
void DBusNotifications::askCapabilities()
{
    if (m_asking || !m_bus.isConnected())
        return;
    m_asking = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError())
            return; // no service yet: asked again with the next notification
        m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup")) ? Markup::Yes : Markup::No;
    });
}

QString DBusNotifications::markupEscaped(const QString &text) { return text.toHtmlEscaped(); }

void DBusNotifications::show(int channel, const QString &title, const QString &body, bool replace)
{
    if (!m_bus.isConnected())
        return;
    // The answer comes later, so this notification still goes out escaped.
    if (m_bodyMarkup == Markup::Unknown)
        askCapabilities();
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    if (!QGuiApplication::desktopFileName().isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The order is fixed by the Notify method. A replaced id of 0 asks for a new notification,
    // which also happens when the earlier reply has not arrived yet; -1 leaves the display time to
    // the service.
    call << QStringLiteral("Tagchat") << uint(replace ? m_standing[size_t(channel)] : 0) << QStringLiteral("tagchat")
         << title << (bodyAsText() ? body : markupEscaped(body)) << QStringList{kDefaultAction, QStringLiteral("Открыть")} << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, channel](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError() || reply.value() == 0)
            return; // no service, or it refused: the window's caption still tells
        const uint id = reply.value();
        // Clicks on notifications forgotten here are ignored from then on; m_standing is kept, so
        // replacing goes on.
        if (m_channelOf.size() >= kKnownAtMost)
            m_channelOf.clear();
        m_standing[size_t(channel)] = id;
        m_channelOf.insert(id, channel);
    });
}

void DBusNotifications::actionInvoked(uint id, const QString &action)
{
    // The service tells every client; only our own notifications count.
    const auto known = m_channelOf.constFind(id);
    if (action == kDefaultAction && known != m_channelOf.constEnd())
        emit clicked(*known);
}

void DBusNotifications::notificationClosed(uint id, uint)
{
    const auto known = m_channelOf.find(id);
    if (known == m_channelOf.end())
        return;
    // Copied out first, since erasing makes the iterator invalid.
    const int channel = *known;
    m_channelOf.erase(known);
    // A newer notification may stand by now: if 9 followed 7 on this channel, closing 7 must leave
    // 9 in place.
    if (m_standing[size_t(channel)] == id)
        m_standing[size_t(channel)] = 0;
}
