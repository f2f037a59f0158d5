#pragma once
// Floods: the server writes as fast as the reader takes the bytes. The patterns are written once
// and repeated up to the flood's size.
#include "feeder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>

struct FloodPattern {
    const char *name; // as in the figure's name: flood-stall-<name>
    QByteArray chunk;
};

// Ten words the user asked to be told of, as the window is given them during every flood (its
// nickname is the one the prompt got); none is in the floods' lines, so each is looked for.
QList<QByteArray> highlightWords();
// 60-byte lines on #chat1; in these and the others every tenth line holds an address.
FloodPattern shortLines();
// 2 KB lines on #chat1.
FloodPattern longLines();
// Lines of 60 B to 100 KB (as many of each order of size), on #chat1, #chat2 and #chat3 in turn at
// random.
FloodPattern mixedLines();

// Writes the chunk repeatedly, total bytes in all, or until *stop holds.
std::shared_ptr<Feeder::Pending> postFlood(Feeder &feeder, const QByteArray &chunk, qint64 total,
                                           const std::atomic<bool> *stop = nullptr);

struct FloodFigures {
    double stallMs = -1; // worst lateness of a 10 ms timer on the main thread
    double mbPerSec = 0; // from the first byte written until the reader has taken the last
};
// drained(): the reader has taken every byte.
FloodFigures flood(Feeder &feeder, const QByteArray &chunk, qint64 total, const std::function<bool()> &drained);

class TForm1;
struct Filed {
    qint64 lines = 0;
    qint64 bytes = 0; // without the tags
};
// What the window's pages hold, all pages together.
Filed filed(const TForm1 &form);
// The window filed every read of a flood of sent bytes as a line of its own, nothing lost; false
// with a message otherwise.
bool filedWhole(const TForm1 &form, qint64 reads, qint64 sent);
// The window's log (--log) holds every line the pages hold, each whole and with its time; false
// with a message otherwise. Waits for the log to catch up first.
bool loggedWhole(const TForm1 &form, const QString &folder);
