#pragma once
// history/: where the reader left a list: the rows it had seen when it went away. On coming back, when
// rows came meanwhile, a thin line is drawn above the first of them; it is not a row, so copying,
// finding and counting never meet it. It moves only when the reader leaves again.
#include <QtGlobal>

class ReadMarker {
public:
    // Going away with seenRows rows seen (the newest seen and all above it).
    void leave(int seenRows);
    // Coming back to a list of `rows` rows.
    void comeBack(int rows);
    // Rows put above all others (lines of an earlier run, already read): what was seen moves down
    // with them.
    void rowsAbove(int rows);
    // The row the line is drawn above, or -1.
    int row() const { return m_row; }

private:
    int m_leftWith = -1; // rows seen when last left; -1 while here or never left
    int m_row = -1;
};
