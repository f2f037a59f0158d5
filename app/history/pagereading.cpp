#include "pagereading.h"

void PageReading::setWindowActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        frontSeen();
    if (valid(m_front))
        emit readingChanged(m_front, active);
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
        emit readingChanged(before, false);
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
            emit readingChanged(page, true);
    }
}

void PageReading::lineFiled(int page, bool mention)
{
    if (!valid(page))
        return;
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
