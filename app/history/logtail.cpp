#include "logtail.h"

#include "chatlog.h"
#include "cp1251.h"
#include "readfile.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QTime>
#include <algorithm>

namespace {

// Read from the end in steps of this much; a line longer than a step makes the next step as long
// as what is held, so a long line is read in a few steps, not in many.
constexpr qint64 kStep = 64 * 1024;

bool digits(QByteArrayView s, qsizetype at, qsizetype n)
{
    for (qsizetype i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

QDate dayOf(const QString &name)
{
    // "yyyy-MM-dd.log" exactly
    static const qsizetype kLength = 14;
    if (name.size() != kLength || !name.endsWith(QLatin1String(".log")))
        return {};
    const QByteArray latin = name.toLatin1();
    if (!digits(latin, 0, 4) || latin[4] != '-' || !digits(latin, 5, 2) || latin[7] != '-' || !digits(latin, 8, 2))
        return {};
    return QDate::fromString(name.left(10), QStringLiteral("yyyy-MM-dd"));
}

} // namespace

EarlierLine logtail::parseLine(QByteArrayView line, QDate day)
{
    // "HH:MM:SS text"; without a time the whole line is its text, at the start of its day.
    if (line.size() >= 9 && digits(line, 0, 2) && line[2] == ':' && digits(line, 3, 2) && line[5] == ':'
        && digits(line, 6, 2) && line[8] == ' ') {
        const int h = (line[0] - '0') * 10 + line[1] - '0';
        const int m = (line[3] - '0') * 10 + line[4] - '0';
        const int s = (line[6] - '0') * 10 + line[7] - '0';
        if (h < 24 && m < 60 && s < 60) {
            const QByteArrayView text = line.sliced(9);
            std::optional<QByteArray> bytes = ChatLog::readBack(text);
            // Local time, as the writer's clock had it; the system's conversion once per hour of
            // the day (it is slow, and clocks change on the hour).
            thread_local QDate cachedDay;
            thread_local qint64 hourStarts[24];
            if (cachedDay != day) {
                cachedDay = day;
                std::fill(std::begin(hourStarts), std::end(hourStarts), qint64(-1));
            }
            if (hourStarts[h] < 0)
                hourStarts[h] = QDateTime(day, QTime(h, 0)).toSecsSinceEpoch();
            return {bytes ? std::move(*bytes) : ChatLog::asItStands(text), hourStarts[h] + m * 60 + s};
        }
    }
    return {ChatLog::asItStands(line), QDateTime(day, QTime(0, 0)).toSecsSinceEpoch()};
}

LogTail logtail::read(const QString &pageFolder, int count)
{
    LogTail out;
    if (count <= 0)
        return out;
    QStringList names;
    QString why;
    const platform::FolderListing listed = platform::listFolder(pageFolder, &names, &why);
    if (listed == platform::FolderListing::Missing)
        return out;
    if (listed == platform::FolderListing::Failed) {
        out.error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(pageFolder), why);
        return out;
    }
    std::vector<std::pair<QDate, QString>> days;
    for (const QString &name : std::as_const(names))
        if (const QDate day = dayOf(name); day.isValid())
            days.emplace_back(day, name);
    std::sort(days.begin(), days.end(), [](const auto &a, const auto &b) { return a.first > b.first; });

    std::vector<EarlierLine> newestFirst;
    for (const auto &[day, name] : days) {
        if (qsizetype(newestFirst.size()) >= count)
            break;
        const QString path = pageFolder + QLatin1Char('/') + name;
        platform::ReadOnlyFile file;
        qint64 end = -1;
        if (!file.open(path, &why) || (end = file.size(&why)) < 0) {
            out.error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
            break;
        }
        // What was read before `pos` and is not a whole line yet.
        QByteArray held;
        qint64 pos = end;
        bool lastInFile = true; // the file's final segment: empty when the file ends with LF
        bool failed = false;
        while (qsizetype(newestFirst.size()) < count) {
            if (pos == 0) {
                if (!held.isEmpty() || !lastInFile) // the first line of the file, even an empty one
                    newestFirst.push_back(parseLine(held, day));
                break;
            }
            const qint64 step = qMin(pos, qMax(kStep, qint64(held.size())));
            QByteArray read(step + held.size(), Qt::Uninitialized);
            if (!file.readAt(pos - step, read.data(), step, &why)) {
                out.error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
                failed = true;
                break;
            }
            memcpy(read.data() + step, held.constData(), size_t(held.size()));
            pos -= step;
            // Lines from the end of what is held; what precedes the first LF waits for more.
            qsizetype lineEnd = read.size();
            for (qsizetype i = read.size() - 1; i >= 0 && qsizetype(newestFirst.size()) < count; --i) {
                if (read[i] != '\n')
                    continue;
                // After the file's last LF there is a line only when the file does not end in one.
                if (!lastInFile || lineEnd > i + 1)
                    newestFirst.push_back(parseLine(QByteArrayView(read).sliced(i + 1, lineEnd - i - 1), day));
                lastInFile = false;
                lineEnd = i;
            }
            held = read.first(lineEnd);
        }
        if (failed)
            break;
    }
    out.lines.assign(std::make_move_iterator(newestFirst.rbegin()), std::make_move_iterator(newestFirst.rend()));
    return out;
}
