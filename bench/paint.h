#pragma once
// Repaints timed as they happen: repaint() paints at once, so the time is the paint's own, not
// the interval at which anyone looks for it.
#include <QByteArray>
#include <QByteArrayView>

class MessageList;
class TForm1;

// Lines of one size, each with its number in front and chat text behind; one buffer rewritten,
// so making a line costs next to nothing beside what is measured.
class ChatLines {
public:
    // With `head` (a mention and an address, say) right after the number.
    explicit ChatLines(int size, QByteArrayView head = {});
    QByteArrayView operator()(qint64 n);

private:
    QByteArray m_line;
};

// Median time of one repaint of the list's viewport showing rows it never painted before;
// negative when a repaint painted nothing.
double pageRepaintMs(MessageList *list, int samples);
// Median time from asking the list, scrolled to its top, to show its last line, through the
// repaint that shows it; negative when no paint came or the list did not reach its end.
double scrollRepaintMs(MessageList *list, int samples);

struct PagePaintFigures {
    double longMs = -1;   // a page of 2 KB lines
    double shortMs = -1;  // a page of 60-byte lines
    double markedMs = -1; // a page of 2 KB lines, each a mention of the user with an address
};
// On a window that is not connected: the first page filled with 60-byte lines, the third with
// 2 KB lines, the second with 2 KB lines that each name the window's nickname and hold an address
// (its markedMs stays negative unless every such row is a mention with an address), each page in
// front while it is measured.
PagePaintFigures measurePagePaint(TForm1 &form, int samples);
