#include "logtail.h"

#include "chatlog.h"
#include "cp1251.h"
#include "readfile.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QTime>
#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Read from the end in steps of this much while a line is being kept, and in steps of
// kScanStep while a run that is not kept is passed over.
constexpr qint64 kStep = 64 * 1024;
constexpr qint64 kScanStep = 1024 * 1024;
constexpr qint64 kMaxKept = logtail::kLongestKept;

bool digits(QByteArrayView s, qsizetype at, qsizetype n)
{
    for (qsizetype i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// "HH:MM:SS " at the start, as the log writes it.
bool startsWithTime(QByteArrayView line)
{
    return line.size() >= 9 && digits(line, 0, 2) && line[2] == ':' && digits(line, 3, 2) && line[5] == ':'
           && digits(line, 6, 2) && line[8] == ' ' && (line[0] - '0') * 10 + line[1] - '0' < 24 && line[3] < '6'
           && line[6] < '6';
}

// A byte the log never writes as itself (it writes \xNN): no line of its own holds it.
bool neverWrittenRaw(char c) { return (uchar(c) < 0x20 && c != '\t') || c == 0x7F; }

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

// What ends a line: the file's edge, an LF, or a NUL. The log never writes a NUL (it writes
// \x00): a run of them is what a crash or a full disk leaves, holes included. It ends the line
// before it as an LF does, and is no line itself.
enum class Edge { File, Lf, Nul };

// One day's file read from its end, line by line, newest first.
class FileTail {
public:
    FileTail(const platform::ReadOnlyFile &file, QDate day, int count, std::vector<EarlierLine> &newestFirst)
        : m_file(file), m_day(day), m_count(count), m_out(newestFirst)
    {
    }

    // False with *why set when the system failed a read; a file that got shorter meanwhile ends
    // where it ends now.
    bool read(qint64 end, const std::atomic<bool> *stop, QString *why)
    {
        m_pieceEnd = m_pos = end;
        m_endEdge = Edge::File;
        while (!full()) {
            if (stop && stop->load())
                return true;
            if (m_pos == 0)
                return finishPiece(0, Edge::File, why) || shortened(m_pieceEnd);
            if (const qint64 hole = m_file.holeStartBefore(m_pos); hole < m_pos) {
                if (!finishPiece(m_pos, Edge::Nul, why))
                    return shortened(m_pieceEnd);
                startPiece(hole, Edge::Nul);
                m_pos = hole;
                continue;
            }
            const qint64 n = qMin(m_pos, m_keeping ? kStep : kScanStep);
            const qint64 from = m_pos - n;
            QByteArray chunk(n, Qt::Uninitialized);
            if (!m_file.readAt(from, chunk.data(), n, why))
                return shortened(m_pos);
            const char *bytes = chunk.constData();
            qsizetype pieceTo = n; // the current piece's bytes in this chunk end here
            for (qsizetype i = n - 1; i >= 0; --i) {
                const char c = bytes[i];
                if (c == '\n' || c == '\0') {
                    keep(chunk, i + 1, pieceTo);
                    if (!finishPiece(from + i + 1, c == '\n' ? Edge::Lf : Edge::Nul, why))
                        return shortened(m_pieceEnd);
                    if (full())
                        return true;
                    startPiece(from + i, c == '\n' ? Edge::Lf : Edge::Nul);
                    pieceTo = i;
                } else if (!m_keeping && m_mayBeOurs && neverWrittenRaw(c)) {
                    m_mayBeOurs = false;
                }
            }
            keep(chunk, 0, pieceTo);
            if (m_keeping && m_kept > kMaxKept) {
                // Longer than is kept of anything: passed over to its start, then its start is
                // read again, and all of it when it is a line the log wrote.
                for (const Part &p : m_parts)
                    for (qsizetype i = p.from; i < p.to && m_mayBeOurs; ++i)
                        m_mayBeOurs = !neverWrittenRaw(p.chunk[i]);
                m_parts.clear();
                m_kept = 0;
                m_keeping = false;
            }
            m_pos = from;
        }
        return true;
    }

private:
    struct Part {
        QByteArray chunk; // shared with the chunk it was read in
        qsizetype from, to;
    };

    bool full() const { return qsizetype(m_out.size()) >= m_count; }

    // After a failed read: whether the file now ends before what was to be read (someone cut
    // it), which is no failure: the piece under way is no line, and the file ends here.
    bool shortened(qint64 readTo) const
    {
        QString ignored;
        return m_file.size(&ignored) < readTo;
    }

    void keep(const QByteArray &chunk, qsizetype from, qsizetype to)
    {
        if (!m_keeping || to <= from)
            return;
        m_parts.push_back({chunk, from, to});
        m_kept += to - from;
    }

    void startPiece(qint64 end, Edge edge)
    {
        m_pieceEnd = end;
        m_endEdge = edge;
        m_parts.clear();
        m_kept = 0;
        m_keeping = true;
        m_mayBeOurs = true;
    }

    // The piece from start to m_pieceEnd is whole: one line, if it is one. False with *why set
    // when reading it again failed.
    bool finishPiece(qint64 start, Edge startEdge, QString *why)
    {
        const qint64 length = m_pieceEnd - start;
        if (length == 0) {
            // An empty line is one between two LFs, or before the first; not beside a NUL, and
            // not after the file's last LF.
            if (m_endEdge == Edge::Lf && startEdge != Edge::Nul)
                m_out.push_back(logtail::parseLine({}, m_day));
            return true;
        }
        if (m_keeping) {
            if (m_parts.size() == 1) {
                const Part &p = m_parts.front();
                m_out.push_back(logtail::parseLine(QByteArrayView(p.chunk).sliced(p.from, p.to - p.from), m_day));
            } else {
                QByteArray line(length, Qt::Uninitialized);
                char *to = line.data() + length;
                for (const Part &p : m_parts) { // newest first
                    to -= p.to - p.from;
                    memcpy(to, p.chunk.constData() + p.from, size_t(p.to - p.from));
                }
                m_out.push_back(logtail::parseLine(line, m_day));
            }
            return true;
        }
        // Too long to keep as it came: whole when it is a line the log wrote, else its start.
        char head[9];
        const bool ours = m_mayBeOurs && length >= 9 && m_file.readAt(start, head, 9, why)
                          && startsWithTime(QByteArrayView(head, 9));
        QByteArray line(ours ? length : qMin(length, kMaxKept), Qt::Uninitialized);
        if (!m_file.readAt(start, line.data(), line.size(), why))
            return false;
        m_out.push_back(logtail::parseLine(line, m_day));
        return true;
    }

    const platform::ReadOnlyFile &m_file;
    const QDate m_day;
    const int m_count;
    std::vector<EarlierLine> &m_out;

    qint64 m_pos = 0;      // what is before it is not read yet
    qint64 m_pieceEnd = 0; // the piece being read ends here, at m_endEdge
    Edge m_endEdge = Edge::File;
    std::vector<Part> m_parts; // its bytes, while kept: the newest part first
    qint64 m_kept = 0;
    bool m_keeping = true;
    bool m_mayBeOurs = true; // of what was passed over, nothing the log never writes
};

} // namespace

EarlierLine logtail::parseLine(QByteArrayView line, QDate day)
{
    // "HH:MM:SS text"; without a time the whole line is its text, at the start of its day.
    if (startsWithTime(line)) {
        const int h = (line[0] - '0') * 10 + line[1] - '0';
        const int m = (line[3] - '0') * 10 + line[4] - '0';
        const int s = (line[6] - '0') * 10 + line[7] - '0';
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
    return {ChatLog::asItStands(line), QDateTime(day, QTime(0, 0)).toSecsSinceEpoch()};
}

LogTail logtail::read(const QString &pageFolder, int count, const std::atomic<bool> *stop)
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
    // Newest first; a file dated after today was written while the clock was wrong, so before
    // now, at a time nobody knows: after every other, so it never hides today's lines.
    const QDate today = QDate::currentDate();
    std::vector<std::pair<QDate, QString>> days;
    for (const QString &name : std::as_const(names))
        if (const QDate day = dayOf(name); day.isValid())
            days.emplace_back(day, name);
    std::sort(days.begin(), days.end(), [today](const auto &a, const auto &b) {
        const bool aLater = a.first > today, bLater = b.first > today;
        return aLater != bLater ? bLater : a.first > b.first;
    });

    std::vector<EarlierLine> newestFirst;
    for (const auto &[day, name] : days) {
        if (qsizetype(newestFirst.size()) >= count || (stop && stop->load()))
            break;
        const QString path = pageFolder + QLatin1Char('/') + name;
        platform::ReadOnlyFile file;
        qint64 end = -1;
        bool ok = file.open(path, &why) && (end = file.size(&why)) >= 0;
        try {
            ok = ok && FileTail(file, day, count, newestFirst).read(end, stop, &why);
        } catch (const std::bad_alloc &) {
            why = QStringLiteral("не хватает памяти");
            ok = false;
        }
        if (!ok) {
            out.error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
            break;
        }
    }
    out.lines.assign(std::make_move_iterator(newestFirst.rbegin()), std::make_move_iterator(newestFirst.rend()));
    return out;
}
