#pragma once
// Reading a page's log back: its last lines across its day files, read from the end of the newest
// file, so a long log costs what a short one does. Each line comes back as the bytes it was
// filed or echoed with; one that does not read back (a hand-edited file, an older program's line)
// comes as it stands, UTF-8 made Windows-1251 with '?' for what the code page cannot hold.
#include <QByteArray>
#include <QDate>
#include <QString>
#include <atomic>
#include <vector>

struct EarlierLine {
    QByteArray bytes;
    qint64 secs; // when it was filed, seconds since 1970
};

struct LogTail {
    std::vector<EarlierLine> lines; // oldest first
    QString error;                  // "<path>: <the system's reason>" when the log could not be read
};

namespace logtail {

// The most that is kept of a run of bytes without a line break that is not a line the log wrote
// (those come back whole, whatever their length): its start, as a line that does not read back
// shows. What a crash, a full disk or a stray file leaves costs no more than this.
constexpr qint64 kLongestKept = 8 * 1024 * 1024;

// The last `count` lines of the day files (YYYY-MM-DD.log) in a page's folder, in bounded memory
// whatever the files hold: a line the log wrote comes back whole, of a run without a line break
// that is not one only its first kLongestKept bytes, and a run of NUL bytes (holes too) costs nothing. Files
// dated after today come after all the others. A folder that does not exist is no error: nothing
// was logged there yet. Ends early, with what it has, once *stop is set.
LogTail read(const QString &pageFolder, int count, const std::atomic<bool> *stop = nullptr);

// One line of a day's file, without its LF.
EarlierLine parseLine(QByteArrayView line, QDate day);

} // namespace logtail
