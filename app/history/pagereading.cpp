/*
 * Keeps, per page, the unread and mention counts, the tab marks and the rows seen, all driven by
 * two facts: whether the window is active and which page is in front. Changes of either go through
 * readingTurned, which settles the seen rows and the marker before it signals. State is written
 * before each signal, so a slot that reads back gets the new values.
 */
#include "pagereading.h"

void PageReading::setWindowActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        frontSeen();
    if (valid(m_front))
        readingTurned(m_front, active);
    if (active)
        emit windowActivated();
}

void PageReading::setFrontPage(int page)
{
    if (page == m_front)
        return;
    const int before = m_front;
    m_front = page;
    if (m_active && valid(before))
        readingTurned(before, false);
    if (valid(page) && m_marked[size_t(page)]) {
        m_marked[size_t(page)] = false;
        emit markedChanged(page, false);
    }
    if (valid(page) && m_mentionMarked[size_t(page)]) {
        m_mentionMarked[size_t(page)] = false;
        emit mentionMarkedChanged(page, false);
    }
    if (m_active) {
        frontSeen();
        if (valid(page))
            readingTurned(page, true);
    }
}

void PageReading::lineFiled(int page, bool mention)
{
    if (!valid(page))
        return;
    // Two separate tests: with the window inactive, a line on the front page adds to unread here
    // but leaves the tab unmarked below.
    if (!reads(page)) {
        ++m_unread[size_t(page)];
        if (mention)
            ++m_mentions[size_t(page)];
        emit unreadChanged(page);
    }
    if (page != m_front && !m_marked[size_t(page)]) {
        m_marked[size_t(page)] = true;
        emit markedChanged(page, true);
    }
    if (mention && page != m_front && !m_mentionMarked[size_t(page)]) {
        m_mentionMarked[size_t(page)] = true;
        emit mentionMarkedChanged(page, true);
    }
}

void PageReading::frontSeen()
{
    if (valid(m_front) && m_unread[size_t(m_front)] != 0) {
        m_unread[size_t(m_front)] = 0;
        m_mentions[size_t(m_front)] = 0;
        emit unreadChanged(m_front);
    }
}

void PageReading::watchRows(int page, std::function<int()> inView, std::function<int()> rows)
{
    if (!valid(page))
        return;
    Page &p = m_pages[size_t(page)];
    p.inView = std::move(inView);
    p.rows = std::move(rows);
}

int PageReading::seenRows(int page) const
{
    if (!valid(page))
        return 0;
    // With no list attached, rowsNow gives back the stored count, so nothing seen is lost; a list
    // that got shorter caps it.
    const Page &p = m_pages[size_t(page)];
    // Rows in view count as seen while the page is read: painting them may come a little later.
    const int seen = qMin(p.seen, p.rowsNow());
    return reads(page) ? qMax(seen, p.inViewNow()) : seen;
}

int PageReading::unseenBelow(int page) const
{
    return valid(page) ? m_pages[size_t(page)].rowsNow() - seenRows(page) : 0;
}

void PageReading::rowsShown(int page)
{
    if (valid(page))
        m_pages[size_t(page)].seen = seenRows(page);
}

void PageReading::rowsAbove(int page, int rows)
{
    if (!valid(page))
        return;
    Page &p = m_pages[size_t(page)];
    // With 10 rows seen and 5 put on top, the same lines now end at row 15.
    p.seen += rows;
    p.marker.rowsAbove(rows);
}

void PageReading::readingTurned(int page, bool reading)
{
    // Indexes without a check, so callers test valid(page) first.
    Page &p = m_pages[size_t(page)];
    if (reading) {
        // Left with 40 rows seen and back to 45, the marker lies above row 40; back to 40, there
        // is none.
        p.marker.comeBack(p.rowsNow());
    } else {
        // What was in view when the reader went had been in view while the page was read.
        p.seen = qMax(qMin(p.seen, p.rowsNow()), p.inViewNow());
        p.marker.leave(p.seen);
    }
    emit readingChanged(page, reading);
}
