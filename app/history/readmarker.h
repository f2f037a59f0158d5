#pragma once
// Where the reader left a list: the rows it had seen when it went away. On coming back, when
// rows came meanwhile, a thin line is drawn above the first of them; it is not a row, so copying,
// finding and counting never meet it. It moves only when the reader leaves again.
#include <QtGlobal>

class QPainter;
class QRect;
class QColor;

class ReadMarker {
public:
    // Going away with seenRows rows seen (the newest seen and all above it).
    void leave(int seenRows);
    // Coming back to a list of `rows` rows.
    void comeBack(int rows);
    // The row the line is drawn above, or -1.
    int row() const { return m_row; }

    // The line across `width`, at the top edge of the row that starts at y.
    static void paint(QPainter &painter, int y, int width, const QColor &color);

private:
    int m_leftWith = -1; // rows seen when last left; -1 while here or never left
    int m_row = -1;
};
