#pragma once
// Finding a line near the oldest end of a very long list, from the newest end, through the
// page's find bar, against memmem (case as stored) over the same bytes in plain C.

#include <QtGlobal>

class TForm1;

struct FindFigures {
    double findMs = -1;  // Enter in the find bar until the match is selected, best of several
    double floorMs = -1; // memmem over every chunk of the list's store, newest first, best of several
    double stallMs = -1; // worst lateness of a 1 ms timer while the window searched
    double idleStallMs = -1; // the same timer with nothing to do: what the machine gives at best
};

// The window is not connected: the first page is filled directly with `lines` chat lines, one of
// them, near the oldest end, holding what is looked for. Fails the run when the match is not
// found where it was put.
FindFigures measureFind(TForm1 &form, qint64 lines, int runs);

struct LongQueryFigures {
    double stallMs = -1;     // worst lateness of a 1 ms timer while the window searched with a 1 MB query
    double idleStallMs = -1; // the same timer with nothing to do
    double findMs = -1;      // Enter until the line holding the 1 MB text is selected
    double pasteMs = -1;     // the 1 MB text pasted into the find field, through its repaint
    double keyMs = -1;       // then one key typed at its end and taken back, through their repaints
    double longerMs = -1;    // a query one byte longer than every line but one, until "Не найдено"
    double longerStallMs = -1;
};
// The first page filled with `lines` 48-byte chat lines and, near the oldest end, one line
// holding a 1 MB text; that text, pasted into the find bar in other cases, must find that line,
// and a query one byte longer than the chat lines, found nowhere, must end in "Не найдено".
// Fails the run otherwise.
LongQueryFigures measureLongQueryFind(TForm1 &form, qint64 lines);
