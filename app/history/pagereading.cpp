#include "pagereading.h"

void PageReading::setWindowActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active) {
        frontSeen();
        emit windowActivated();
    }
}

void PageReading::setFrontPage(int page)
{
    if (page == m_front)
        return;
    m_front = page;
    if (valid(page) && m_marked[size_t(page)]) {
        m_marked[size_t(page)] = false;
        emit markedChanged(page, false);
    }
    if (m_active)
        frontSeen();
}

void PageReading::lineFiled(int page)
{
    if (!valid(page))
        return;
    if (!reads(page)) {
        ++m_unread[size_t(page)];
        emit unreadChanged(page);
    }
    if (page != m_front && !m_marked[size_t(page)]) {
        m_marked[size_t(page)] = true;
        emit markedChanged(page, true);
    }
}

void PageReading::frontSeen()
{
    if (valid(m_front) && m_unread[size_t(m_front)] != 0) {
        m_unread[size_t(m_front)] = 0;
        emit unreadChanged(m_front);
    }
}
