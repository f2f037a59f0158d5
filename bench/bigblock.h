#pragma once
// One huge read: while a read handler is busy (as behind a box it opened) the window's socket
// reads nothing, so what comes meanwhile waits in the system; the next read takes all of it.
#include "feeder.h"

class TForm1;

struct BigBlockFigures {
    double answerMs = -1; // from the busy handler's return until that read is filed, painted and the loop answers
    double stallMs = -1;  // worst lateness of a 1 ms timer over the same time
    double copyMs = -1;   // floor: one copy of as many bytes onto fresh pages, best of several
    double labelMs = -1;  // floor: a stock label of the raw label's face showing the lines it shows, median of several
    qint64 heldBytes = 0; // what the system held when the handler returned
    qint64 readBytes = 0; // what the next read took
};

// The window is connected to the feeder's current connection, its #chat2 page in front. The
// connection is warmed first with a flood, so that the system's receive buffer has grown to what
// a busy connection gets and can hold the whole block.
BigBlockFigures measureBigBlock(Feeder &feeder, TForm1 &form, qint64 total);

// What a stock QLabel takes to show text: in the face, size and place of `like`, in a window of
// `like`'s window's size, its text set and the label painted; the median of `runs`. -1 when it
// never painted.
class QLabel;
double stockLabelMs(const QLabel &like, const QString &text, int runs);
