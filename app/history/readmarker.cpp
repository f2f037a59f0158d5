#include "readmarker.h"

void ReadMarker::leave(int seenRows)
{
    if (m_leftWith < 0)
        m_leftWith = seenRows;
}

void ReadMarker::comeBack(int rows)
{
    if (m_leftWith < 0)
        return; // never went away
    // Only when something was seen before and something came after it; else all has been read.
    m_row = m_leftWith > 0 && rows > m_leftWith ? m_leftWith : -1;
    m_leftWith = -1;
}

void ReadMarker::rowsAbove(int rows)
{
    if (m_leftWith >= 0)
        m_leftWith += rows;
    if (m_row >= 0)
        m_row += rows;
}
