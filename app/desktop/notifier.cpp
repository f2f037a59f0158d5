#include "notifier.h"
#include "newcount.h"
#include "notifier_balloon.h"
#include "pagereading.h"
#ifdef TAGCHAT_DBUS
#include "notifier_dbus.h"
#include <QDBusConnection>
#endif

#include "blocktext.h"
#include "handlerguard.h"
#include "protocol.h"

#include <QWidget>
#include <QTimerEvent>

Notifier::Notifier(QWidget *window, PageReading *reading) : QObject(window), m_reading(reading)
{
    // Once the user looks at the window, what was pending is seen there.
    connect(reading, &PageReading::windowActivated, this, [this] { endAll(); });
}

Notifier::~Notifier() = default;

void Notifier::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        endAll();
}

// Series are ended first, so no count begun with the old sink carries over to the new one.
void Notifier::setSink(std::unique_ptr<NotificationSink> sink)
{
    endAll();
    m_sink = std::move(sink);
    if (m_sink)
        connect(m_sink.get(), &NotificationSink::clicked, this,
                [this](int channel) {
                    if (channel >= 0 && channel < chat::kChannelCount)
                        emit channelClicked(channel);
                });
}

QString Notifier::channelCaption(int channel) { return QString::fromUtf16(chat::kChannels[size_t(channel)].caption); }

QString Notifier::countTitle(int count, int channel)
{
    return newcount::text(count) + QLatin1String(": ") + channelCaption(channel);
}

QString Notifier::mentionTitle(int channel) { return QStringLiteral("Упоминание — ") + channelCaption(channel); }

// Control characters are replaced one for one after the cut, so the length limit still holds.
QString Notifier::bodyText(QByteArrayView body)
{
    QString text = blocktext::text(body, kBodyChars);
    // Other control characters mean nothing to the desktop's notification service: shown as spaces.
    for (QChar &c : text)
        if (c != QLatin1Char('\n') && c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return text;
}

void Notifier::blockArrived(const platform::SharedBytes &block, int channel, bool mention)
{
    if (!m_enabled || !m_sink || channel < 0 || channel >= chat::kChannelCount || !m_reading || m_reading->windowActive())
        return;
    if (m_mentionsOnly && !mention)
        return;
    Series &s = m_series[size_t(channel)];
    if (mention) {
        // Its own notification, which nothing gathered later replaces: the series starts afresh.
        if (s.timer.isActive() && s.count > s.shown)
            m_sink->show(channel, countTitle(s.count, channel), bodyText(s.latest.sliced(chat::kTagLength).view()), true);
        m_sink->show(channel, mentionTitle(channel), bodyText(block.sliced(chat::kTagLength).view()), false);
        s.timer.stop();
        s.count = s.shown = 0;
        s.latest = {};
        return;
    }
    ++s.count;
    if (s.timer.isActive()) {
        s.latest = block; // shown, if still the newest, when the interval ends
        return;
    }
    s.shown = s.count;
    m_sink->show(channel, channelCaption(channel), bodyText(chat::bodyOf(block.view())), false);
    s.timer.start(m_intervalMs, this);
}

void Notifier::intervalEnded(int channel)
{
    Series &s = m_series[size_t(channel)];
    if (s.count > s.shown && m_sink) {
        s.shown = s.count;
        m_sink->show(channel, countTitle(s.count, channel), bodyText(chat::bodyOf(s.latest.view())), true);
        s.latest = {};
        s.timer.start(m_intervalMs, this); // the replacement stands its own interval
        return;
    }
    s.timer.stop();
    s.count = s.shown = 0;
    s.latest = {};
}

// Only forgets the counts and kept blocks; notifications already shown are not withdrawn.
void Notifier::endAll()
{
    for (Series &s : m_series) {
        s.timer.stop();
        s.count = s.shown = 0;
        s.latest = {};
    }
}

void Notifier::timerEvent(QTimerEvent *event)
{
    for (int channel = 0; channel < chat::kChannelCount; ++channel)
        if (event->timerId() == m_series[size_t(channel)].timer.timerId())
            platform::guarded([&] { intervalEnded(channel); });
}

// The choice is made at build time: a D-Bus build does not turn to the balloon when no service
// answers.
std::unique_ptr<NotificationSink> desktopNotifications(TrayIcon *tray)
{
#ifdef TAGCHAT_DBUS
    Q_UNUSED(tray);
    return std::make_unique<DBusNotifications>(QDBusConnection::sessionBus());
#else
    return std::make_unique<BalloonNotifications>(tray);
#endif
}
