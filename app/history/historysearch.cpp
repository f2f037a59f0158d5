#include "historysearch.h"
#include "bytescan.h"

#include <cstring>

namespace historysearch {

namespace {

// Longest stretch looked through at once.
constexpr qsizetype kRunBytes = 256 * 1024;
// What passing a row costs, beside its bytes, in the budget's bytes.
constexpr qint64 kRowCost = 8;

// A run: rows [first, last], one after another in one chunk, in order, perhaps with bytes between
// them. Positions are offsets from the first row's start.
class Run {
public:
    // The row cursor starts at the end the walk starts from.
    Run(const LineStore &store, qsizetype first, qsizetype last, bool fromLast)
        : m_store(store), m_first(first), m_last(last), m_row(fromLast ? last : first)
    {
        const LineStore::Placement a = store.placement(first), b = store.placement(last);
        m_base = store.chunkBase(a.chunk) + a.offset;
        m_origin = a.offset;
        m_span = qsizetype(b.offset) + b.length - a.offset;
        cache();
    }
    const char *base() const { return m_base; }
    qsizetype span() const { return m_span; }
    qsizetype offsetOf(qsizetype row) const { return qsizetype(m_store.placement(row).offset - m_origin); }

    // The row a position lies in or after (the last to start at or before it). The positions
    // asked for go one way, so the cursor passes each row once.
    qsizetype rowOf(qsizetype at, qint64 *cost)
    {
        qsizetype r = m_row;
        for (; r > m_first && offsetOf(r) > at; --r)
            *cost += kRowCost;
        for (; r < m_last && offsetOf(r + 1) <= at; ++r)
            *cost += kRowCost;
        if (r != m_row) {
            m_row = r;
            cache();
        }
        return r;
    }
    // The cursor's row: where it starts, and where its shown text may end (its end, or its first
    // NUL once one was found).
    qsizetype start() const { return m_start; }
    qsizetype end() const { return m_end; }
    // Whether the cursor row's shown text reaches `to`; each byte is looked at for a NUL once.
    bool shownTo(qsizetype to, qint64 *cost)
    {
        if (!m_nulKnown && to > m_clearTo) {
            *cost += to - m_clearTo;
            if (const void *nul = std::memchr(m_base + m_clearTo, 0, size_t(to - m_clearTo))) {
                m_end = static_cast<const char *>(nul) - m_base;
                m_nulKnown = true;
            } else {
                m_clearTo = to;
            }
        }
        return to <= m_end;
    }

private:
    void cache()
    {
        m_start = offsetOf(m_row);
        m_end = m_start + m_store.placement(m_row).length;
        m_clearTo = m_start;
        m_nulKnown = false;
    }

    const LineStore &m_store;
    const qsizetype m_first, m_last;
    qsizetype m_row;
    const char *m_base = nullptr;
    quint32 m_origin = 0;
    qsizetype m_span = 0;
    qsizetype m_start = 0, m_end = 0;
    qsizetype m_clearTo = 0; // no NUL in the cursor row before this
    bool m_nulKnown = false;
};

} // namespace

Step walk(const LineStore &store, const Query &query, Step step, Direction direction, qint64 budgetBytes)
{
    const qsizetype m = query.size();
    step.found = -1;
    if (query.findsNothing() || quint64(m) > 0xFFFFFFFFull) {
        step.first = step.last + 1;
        step.within = -1;
        return step;
    }
    const bool older = direction == Direction::Older;
    qsizetype &front = older ? step.last : step.first;
    const int toward = older ? -1 : 1;
    qint64 budget = budgetBytes;
    // Whether a row was passed, a window looked through or a position compared: only then may
    // the walk stop for the budget, so each walk gets on.
    bool worked = false;
    while (step.first <= step.last && budget > 0) {
        if (step.within < 0) {
            // Rows too short to hold the query are passed by the index alone.
            const qsizetype from = front;
            const qsizetype maxRows = qsizetype(qMax<qint64>(1, budget / kRowCost));
            const qsizetype row = older ? store.longRowBack(from, step.first, quint32(m), maxRows)
                                        : store.longRowForward(from, step.last, quint32(m), maxRows);
            const bool holds = row >= step.first && row <= step.last && store.placement(row).length >= quint64(m);
            budget -= kRowCost * (qAbs(row - from) + 1);
            if (row != from || !holds)
                worked = true;
            front = holds ? row : row + toward;
            if (!holds || (budget <= 0 && worked))
                continue;
        }
        // Rows as many as bytes at most: empty rows have no bytes.
        const qsizetype runFirst = older ? store.runStartBack(front, qMax(step.first, front - kRunBytes), quint32(kRunBytes)) : front;
        const qsizetype runLast = older ? front : store.runEndForward(front, qMin(step.last, front + kRunBytes), quint32(kRunBytes));
        Run run(store, runFirst, runLast, older);
        budget -= kRowCost * (runLast - runFirst + 1);
        // Positions still to look at: [lo, hi).
        qsizetype lo = 0, hi = run.span() - m + 1;
        if (step.within >= 0) {
            if (older)
                hi = qMin(hi, run.offsetOf(front) + step.within);
            else
                lo = step.within;
        }
        qsizetype found = -1, stoppedAt = -1, slowAt = -1;
        qsizetype passed = 0; // the last position counted in the budget
        qint64 compared = 0, comparedBound = 0; // in the window being looked through
        // Whether a match at `at` lies in one row's shown text, and which row.
        auto inOneRow = [&](qsizetype at) {
            const qsizetype row = run.rowOf(at, &budget);
            // Across two rows, in bytes between them or past a NUL: in no row's shown text.
            return at >= run.start() && at + m <= run.end() && run.shownTo(at + m, &budget) ? row : qsizetype(-1);
        };
        auto look = [&](qsizetype at) {
            budget -= qAbs(at - passed);
            passed = at;
            if (budget <= 0 && worked) {
                stoppedAt = at;
                return true;
            }
            if (compared > comparedBound) { // alike text: on without comparing at each place
                slowAt = at;
                return true;
            }
            const qsizetype row = run.rowOf(at, &budget);
            if (at < run.start() || at + m > run.end())
                return false;
            const qsizetype same = query.matchedAt(run.base() + at);
            budget -= same + 1;
            compared += same + 1;
            worked = true;
            if (same < m || !run.shownTo(at + m, &budget))
                return false;
            found = row;
            return true;
        };
        // A window of positions at a time, so that the budget holds in a row of any length.
        while (lo < hi && found < 0 && stoppedAt < 0) {
            if (budget <= 0 && worked) {
                stoppedAt = older ? hi - 1 : lo;
                break;
            }
            const qsizetype n = qMin(hi - lo, kRunBytes);
            const qsizetype from = older ? hi - n : lo;
            const char *data = run.base() + from;
            passed = older ? from + n : from;
            compared = 0;
            comparedBound = 4 * n + m;
            slowAt = -1;
            const qsizetype at = scan::positions(query, data, n, older, [&](qsizetype p) { return look(from + p); });
            if (at < 0) {
                budget -= qAbs((older ? from : from + n) - passed);
                (older ? hi : lo) = older ? from : from + n;
                worked = true;
            } else if (slowAt >= 0) {
                // Comparing cost more than the window: the rest of it, and as much again as the
                // query is long, in one pass over the bytes, each looked at once.
                const qsizetype reach = qMax(kRunBytes, m);
                const qsizetype a = older ? qMax(lo, slowAt + 1 - reach) : slowAt;
                const qsizetype b = older ? slowAt + 1 : qMin(hi, slowAt + reach); // positions [a, b)
                budget -= (b - a) + m;
                if (!query.hasBorders())
                    budget -= m;
                query.eachIn(run.base() + a, b - a + m - 1, [&](qsizetype p) {
                    const qsizetype row = inOneRow(a + p);
                    if (row >= 0)
                        found = row;
                    return row >= 0 && !older; // the first for Newer, the last for Older
                });
                (older ? hi : lo) = older ? a : b;
                worked = true;
            }
        }
        step.within = -1;
        if (found >= 0) {
            step.found = found;
            return step;
        }
        if (stoppedAt < 0) { // the run is looked through
            front = older ? runFirst - 1 : runLast + 1;
            continue;
        }
        // Stopped inside the run, at a position still to look at: the rows past its own are done.
        front = run.rowOf(stoppedAt, &budget);
        step.within = stoppedAt - run.start() + (older ? 1 : 0);
        return step;
    }
    return step;
}

} // namespace historysearch
