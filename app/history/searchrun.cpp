/*
 * Runs a search in slices on a zero-interval timer, covering the rows in two stretches: from the
 * anchor to the end in the direction given, then round to the anchor. The store is held by pointer
 * and must outlive the run.
 */
#include "searchrun.h"

#include <QElapsedTimer>
#include <QTimerEvent>

using historysearch::Direction;

void SearchRun::start(const LineStore &store, historysearch::Query query, qsizetype anchor, Direction direction)
{
    m_store = &store;
    m_query = std::move(query);
    m_direction = direction;
    const qsizetype rows = store.size();
    anchor = qBound<qsizetype>(0, anchor, rows);
    m_step = {};
    // With 10 rows and anchor 4, Older takes 0..3 and then 4..9, Newer 5..9 and then 0..4.
    if (direction == Direction::Older) {
        m_step.first = 0, m_step.last = anchor - 1;
        m_nextFirst = anchor, m_nextLast = rows - 1;
    } else {
        m_step.first = anchor + 1, m_step.last = rows - 1;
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
        if (m_step.first > m_step.last) {
            if (m_nextFirst > m_nextLast) {
                m_timer.stop();
                emit finished(-1);
                return;
            }
            m_step = {};
            m_step.first = m_nextFirst, m_step.last = m_nextLast;
            // Emptied so that the second stretch is walked once.
            m_nextFirst = 0, m_nextLast = -1;
        }
        m_step = historysearch::walk(*m_store, m_query, m_step, m_direction, kStepBytes);
        if (m_step.found >= 0) {
            // Stopped before the signal, so a slot may call start again.
            m_timer.stop();
            emit finished(m_step.found);
            return;
        }
    } while (clock.elapsed() < kSliceMs);
}
