#pragma once
// A find over a list's whole history that never holds up the window: it looks through the
// lines a few milliseconds at a time, each stretch a pass of the event loop of its own, and can be
// dropped between any two of them. The store only grows, so rows once counted stay where they are
// (lines of an earlier run put above them come once, at start; the find bar drops a run then).
#include "historysearch.h"

#include <QBasicTimer>
#include <QObject>

class SearchRun : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Rows from the one next to `anchor` in the direction given, round to the far end and back to
    // the anchor itself; an anchor of store.size() starts at the newest (Older) or oldest (Newer).
    void start(const LineStore &store, historysearch::Query query, qsizetype anchor, historysearch::Direction direction);
    void cancel();
    bool running() const { return m_timer.isActive(); }

    // Work done in one pass of the event loop, and between two readings of the clock (in bytes
    // looked through or compared: see historysearch::walk).
    static constexpr int kSliceMs = 4;
    static constexpr qint64 kStepBytes = 512 * 1024;

signals:
    void finished(qsizetype row); // -1: not found

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void slice();

    const LineStore *m_store = nullptr;
    historysearch::Query m_query;
    historysearch::Direction m_direction = historysearch::Direction::Older;
    // The stretch being walked, and the one after it when the walk goes round.
    historysearch::Step m_step;
    qsizetype m_nextFirst = 0, m_nextLast = -1;
    QBasicTimer m_timer;
};
