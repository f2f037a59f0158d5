#pragma once
// desktop/: desktop notifications for blocks that arrive while the window is not the active one. Each
// channel gets at most one notification per interval: the first block shows at once, later ones
// in the interval are only counted, and when it ends one notification replaces the earlier one
// with the count and the newest text. Per block that is a check and a counter; text is decoded
// only for what is shown.
#include "channels.h"
#include "sharedbytes.h"

#include <QBasicTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <memory>

class PageReading;
class QWidget;
class TrayIcon;

// Where notifications are shown: the desktop's notification service, or the tray's balloon.
class NotificationSink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Shows a notification for a channel; with replace, it takes the place of the channel's
    // previous one. The title and body are plain text; the sink escapes what it must.
    virtual void show(int channel, const QString &title, const QString &body, bool replace) = 0;

signals:
    // The user clicked a notification of this channel.
    void clicked(int channel);
};

class Notifier : public QObject {
    Q_OBJECT
public:
    // Notifies while the reading says the window is not the active one.
    Notifier(QWidget *window, PageReading *reading);
    ~Notifier() override;

    // Off until asked for; off forgets what was pending.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // Only mentions notify (when enabled); other lines are still counted by the tray.
    void setMentionsOnly(bool only) { m_mentionsOnly = only; }
    bool mentionsOnly() const { return m_mentionsOnly; }
    // Takes ownership; nullptr shows nothing.
    void setSink(std::unique_ptr<NotificationSink> sink);
    NotificationSink *sink() const { return m_sink.get(); }

    // How long a channel's notification stands before a later block may replace it.
    static constexpr int kIntervalMs = 4000;
    void setInterval(int ms) { m_intervalMs = ms; }

    // Longest body text, in characters; longer ones are cut and end in an ellipsis.
    static constexpr qsizetype kBodyChars = 200;
    // What a notification says about a block's body: its text for a person (blocktext.h), cut at
    // kBodyChars, with control characters other than line breaks shown as spaces.
    static QString bodyText(QByteArrayView body);
    // "5 новых: Штабные задания"
    static QString countTitle(int count, int channel);
    static QString channelCaption(int channel);
    // "Упоминание — Штабные задания"
    static QString mentionTitle(int channel);

    // A block the window filed on that channel (its tag still on). A mention is never gathered:
    // it shows at once, under its own title, and what was gathered before it shows first.
    void blockArrived(const platform::SharedBytes &block, int channel, bool mention = false);

signals:
    // The user clicked a notification of this channel.
    void channelClicked(int channel);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Series {
        QBasicTimer timer;            // runs while the channel's notification stands
        int count = 0;                // blocks notified in this series
        int shown = 0;                // the count the notification shows
        platform::SharedBytes latest; // the newest block not yet shown
    };
    void intervalEnded(int channel);
    void endAll();

    QPointer<PageReading> m_reading;
    std::unique_ptr<NotificationSink> m_sink;
    std::array<Series, chat::kChannelCount> m_series;
    bool m_enabled = false;
    bool m_mentionsOnly = false;
    int m_intervalMs = kIntervalMs;
};

// The desktop's own way to notify: its notification service over D-Bus where there is one,
// else the tray's balloon.
std::unique_ptr<NotificationSink> desktopNotifications(TrayIcon *tray);
