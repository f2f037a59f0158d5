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
#include "readmarker.h"

#include <QObject>
#include <array>
#include <functional>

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

    // What a page's list shows, as the list reports it: the rows down to the last one in view (0
    // while it cannot be seen) and the rows there are. Empty functions: the list is gone.
    void watchRows(int page, std::function<int()> inView, std::function<int()> rows);
    // Rows seen on a page: down to the newest one seen, counting those in view while it is read.
    int seenRows(int page) const;
    // Lines below the newest seen one, as the cue counts them.
    int unseenBelow(int page) const;
    // The rows in view were shown while the page is read (a paint, the range catching up).
    void rowsShown(int page);
    // Rows put above all others (an earlier run's, already read): seen; the marker moves with them.
    void rowsAbove(int page, int rows);
    // The row the read marker of a page is drawn above, or -1.
    int markerRow(int page) const { return valid(page) ? m_pages[size_t(page)].marker.row() : -1; }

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
    // readingChanged, with seen and the marker brought up to date first.
    void readingTurned(int page, bool reading);

    struct Page {
        std::function<int()> inView, rows;
        int seen = 0; // rows down to the newest one seen, counted when shown, never per line
        ReadMarker marker;
        int inViewNow() const { return inView ? inView() : 0; }
        int rowsNow() const { return rows ? rows() : seen; }
    };
    std::array<Page, chat::kChannelCount> m_pages {};
    std::array<int, chat::kChannelCount> m_unread {};
    std::array<bool, chat::kChannelCount> m_marked {};
    std::array<int, chat::kChannelCount> m_mentions {};
    std::array<bool, chat::kChannelCount> m_mentionMarked {};
    bool m_active = false;
    int m_front = -1;
};
