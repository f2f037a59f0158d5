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
