#pragma once
// history/: which page the user is reading and what each page got meanwhile; the one owner of
// "seen" and "unread" that the tray, the notifier, the tab marks, the cue and the marker read.
// The rule, once: the user reads a page while it is in front of the active window, and only
// then. A line filed on a page the user is not reading is unread (the tray counts it, the notifier
// tells it); a line is seen once it is in view of its list while the page is read (the cue counts
// the lines below the newest seen one); the marker, when the user reads a page again, lies above
// the first line not seen when the user stopped. A page's tab is marked when a line is filed while
// another page is in front, whether the window is active or not, until the page comes to the front.
// The window's first activation is the first time windowActivated is emitted.
#include "channels.h"

#include <QObject>
#include <array>

class PageReading : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // What the watcher of the window sees.
    void setWindowActive(bool active);
    void setFrontPage(int page);
    bool windowActive() const { return m_active; }
    int frontPage() const { return m_front; }
    bool reads(int page) const { return m_active && page == m_front; }

    // A line filed on a page: unread unless the user reads that page; the page's tab is marked
    // when another page is in front, whether the window is active or not.
    // A mention is unread and marks its page's tab as the other lines do, and is counted and
    // marked apart as well.
    void lineFiled(int page, bool mention = false);
    int unread(int page) const { return valid(page) ? m_unread[size_t(page)] : 0; }
    bool marked(int page) const { return valid(page) && m_marked[size_t(page)]; }
    int unreadMentions(int page) const { return valid(page) ? m_mentions[size_t(page)] : 0; }
    bool mentionMarked(int page) const { return valid(page) && m_mentionMarked[size_t(page)]; }

signals:
    void unreadChanged(int page);
    void markedChanged(int page, bool marked);
    void mentionMarkedChanged(int page, bool marked);
    // reads(page) became true or false.
    void readingChanged(int page, bool reading);
    // The user came back to the window: what was pending for the desktop has been seen there.
    void windowActivated();

private:
    static bool valid(int page) { return page >= 0 && page < chat::kChannelCount; }
    void frontSeen();

    std::array<int, chat::kChannelCount> m_unread {};
    std::array<bool, chat::kChannelCount> m_marked {};
    std::array<int, chat::kChannelCount> m_mentions {};
    std::array<bool, chat::kChannelCount> m_mentionMarked {};
    bool m_active = false;
    int m_front = -1;
};
