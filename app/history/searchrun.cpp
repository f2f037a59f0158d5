#include "searchrun.h"

#include <QElapsedTimer>
#include <QTimerEvent>

using historysearch::Direction;

namespace {
// Looked through between two readings of the clock.
constexpr qint64 kStepBytes = 512 * 1024;
} // namespace

void SearchRun::start(const LineStore &store, historysearch::Query query, qsizetype anchor, Direction direction)
{
    m_store = &store;
    m_query = std::move(query);
    m_direction = direction;
    const qsizetype rows = store.size();
    anchor = qBound<qsizetype>(0, anchor, rows);
    if (direction == Direction::Older) {
        m_first = 0, m_last = anchor - 1;
        m_nextFirst = anchor, m_nextLast = rows - 1;
    } else {
        m_first = anchor + 1, m_last = rows - 1;
        m_nextFirst = 0, m_nextLast = qMin(anchor, rows - 1);
    }
    m_timer.start(0, this);
}

void SearchRun::cancel() { m_timer.stop(); }

void SearchRun::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId())
        slice();
    else
        QObject::timerEvent(event);
}

void SearchRun::slice()
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (m_first > m_last) {
            if (m_nextFirst > m_nextLast) {
                m_timer.stop();
                emit finished(-1);
                return;
            }
            m_first = m_nextFirst, m_last = m_nextLast;
            m_nextFirst = 0, m_nextLast = -1;
        }
        const historysearch::Step step = historysearch::walk(*m_store, m_query, m_first, m_last, m_direction, kStepBytes);
        if (step.found >= 0) {
            m_timer.stop();
            emit finished(step.found);
            return;
        }
        m_first = step.first, m_last = step.last;
    } while (clock.elapsed() < kSliceMs);
}
