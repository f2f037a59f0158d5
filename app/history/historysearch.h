#pragma once
// Finding a query in a channel's history: the walk over a store's rows, a budget of work at a
// time, with the byte search (bytesearch.h) over the runs of rows it looks through. No widget here.
#include "bytesearch.h"
#include "linestore.h"

namespace historysearch {

enum class Direction { Older, Newer };

// One stretch of a walk over rows [first, last] of a store, newest first (Older) or oldest first
// (Newer): it stops at the first row whose shown text (up to its first NUL) holds the query, or
// once about budgetBytes of work is done: bytes looked through, bytes compared with the query and
// rows passed, so a long query costs what it compares. Rows shorter than the query are passed by
// their length alone.
struct Step {
    qsizetype found = -1; // the matching row, or -1
    // Rows still to look at: [first, last].
    qsizetype first = 0, last = -1;
    // Where the walk stopped inside the row at its front (last when Older, first when Newer), as
    // an offset in that row: Older looks on at matches that start before it, Newer at those that
    // start at it or after. -1: the whole row is still to look at.
    qsizetype within = -1;
    bool done() const { return found >= 0 || first > last; }
};
Step walk(const LineStore &store, const Query &query, Step from, Direction direction, qint64 budgetBytes);

} // namespace historysearch
