#pragma once
// Reading a page's log back: its last lines across its day files, read from the end of the newest
// file, so a long log costs what a short one does. Each line comes back as the bytes it was
// filed or echoed with; one that does not read back (a hand-edited file, an older program's line)
// comes as it stands, UTF-8 made Windows-1251 with '?' for what the code page cannot hold.
#include <QByteArray>
#include <QDate>
#include <QString>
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

// The last `count` lines of the day files (YYYY-MM-DD.log) in a page's folder. A folder that does
// not exist is no error: nothing was logged there yet.
LogTail read(const QString &pageFolder, int count);

// One line of a day's file, without its LF.
EarlierLine parseLine(QByteArrayView line, QDate day);

} // namespace logtail
