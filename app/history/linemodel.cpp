#include "linemodel.h"
#include "blocktext.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>

namespace {

// A tooltip wraps only where the text allows; a long run without spaces gets a chance every so
// often so the tip stays within the screen.
constexpr int kUnbrokenRun = 60;

QString breakLongRuns(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / kUnbrokenRun);
    int run = 0;
    for (const QChar c : text) {
        out += c;
        run = c.isSpace() ? 0 : run + 1;
        if (run == kUnbrokenRun) {
            out += QChar(0x200B); // zero-width space
            run = 0;
        }
    }
    return out;
}

// Seconds since 1970, read straight from the system clock (the coarse one used by time() may still
// show the second that has just ended): a line's arrival is kept to the second.
qint64 nowSecs()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace


QString LineModel::arrivalText(qint64 arrivedSecs, bool withDate)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(arrivedSecs);
    const bool today = at.date() == QDate::currentDate();
    return at.toString(today && !withDate ? QStringLiteral("HH:mm:ss") : QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString LineModel::toolTipText(QByteArrayView bytes, qint64 arrivedSecs, bool withDate)
{
    return plainToolTip(arrivalText(arrivedSecs, withDate) + QLatin1Char('\n') + blocktext::text(bytes, kToolTipChars));
}

QString LineModel::separatorText() { return QStringLiteral("— раньше —"); }

void LineModel::appendConnectionRow(const QString &text)
{
    const int row = int(m_store.size());
    m_store.append(QByteArrayView(), arrivalNow());
    m_connectionRows.emplace_back(row, text);
    announceSoon();
}

namespace {
auto firstAtOrAfter(const std::vector<std::pair<int, QString>> &rows, int row)
{
    return std::lower_bound(rows.begin(), rows.end(), row, [](const auto &r, int v) { return r.first < v; });
}
} // namespace

bool LineModel::isMention(int row) const
{
    if (!m_marks || row < 0 || row >= int(m_store.size()) || isNote(row))
        return false;
    return m_marks->isMention(m_store.line(row));
}

std::vector<LineMarks::Address> LineModel::addresses(int row) const
{
    if (row < 0 || row >= int(m_store.size()) || isNote(row))
        return {};
    return LineMarks::addressesIn(m_store.line(row));
}

bool LineModel::isConnectionRow(int row) const
{
    const auto it = firstAtOrAfter(m_connectionRows, row);
    return it != m_connectionRows.end() && it->first == row;
}

int LineModel::connectionRowsFrom(int row) const
{
    return int(m_connectionRows.end() - firstAtOrAfter(m_connectionRows, row));
}

void LineModel::prependEarlier(const std::vector<EarlierLine> &lines)
{
    if (lines.empty() || m_earlier > 0)
        return;
    LineStore earlier;
    for (const EarlierLine &line : lines)
        earlier.append(line.bytes, line.secs);
    earlier.append(QByteArrayView(), lines.back().secs); // the separator's row
    const int rows = int(earlier.size());
    m_store.prepend(std::move(earlier)); // before views hear of it: nothing half inserted
    m_announcing = true; // rows stored meanwhile are told of after these
    beginInsertRows(QModelIndex(), 0, rows - 1);
    m_rows += rows;
    m_earlier = rows;
    for (auto &r : m_connectionRows)
        r.first += rows;
    endInsertRows();
    m_announcing = false;
}

QString LineModel::plainToolTip(const QString &text)
{
    // Escaped and marked up explicitly, so text from the server is never read as markup.
    return QLatin1String("<p style='white-space:pre-wrap'>") + breakLongRuns(text).toHtmlEscaped()
           + QLatin1String("</p>");
}

qint64 LineModel::arrivalNow()
{
    // Lines stored one right after another share a reading of the clock; the first line after a
    // pass of the event loop always reads it afresh.
    if (m_clockShared == 0)
        m_clock = nowSecs();
    m_clockShared = (m_clockShared + 1) % kClockSharedBy;
    return m_clock;
}

qint64 LineModel::appendLine(QByteArrayView bytes) { return appendLine(bytes, arrivalNow()); }

qint64 LineModel::appendLine(QByteArrayView bytes, qint64 arrivedSecs)
{
    // Stored before it is announced: a line there is no room for is never half inserted.
    m_store.append(bytes, arrivedSecs);
    announceSoon();
    return arrivedSecs;
}

qint64 LineModel::appendLine(const platform::SharedBytes &bytes)
{
    const qint64 arrived = arrivalNow();
    m_store.append(bytes, arrived);
    announceSoon();
    return arrived;
}

void LineModel::announceSoon()
{
    // Views hear of new lines once per pass of the event loop, all of them in one insertion:
    // telling them line by line costs more than storing the lines.
    if (m_announceQueued)
        return;
    m_announceQueued = true;
    QMetaObject::invokeMethod(this, &LineModel::announce, Qt::QueuedConnection);
}

void LineModel::announce()
{
    m_announceQueued = false;
    m_clockShared = 0;
    const int stored = int(m_store.size());
    if (stored == m_rows || m_announcing)
        return;
    m_announcing = true;
    beginInsertRows(QModelIndex(), m_rows, stored - 1);
    m_rows = stored;
    endInsertRows();
    m_announcing = false;
}

int LineModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Whoever asks sees every line stored: the pending ones are announced first.
    if (m_rows != int(m_store.size()) && !m_announcing)
        const_cast<LineModel *>(this)->announce();
    return m_rows;
}

QVariant LineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    const int row = index.row();
    const bool earlier = row < m_earlier;
    if (role == EarlierRole)
        return earlier;
    if (role == SeparatorRole)
        return isSeparator(row);
    if (role == ConnectionRole)
        return isConnectionRow(row);
    if (isSeparator(row))
        return role == Qt::DisplayRole ? QVariant(separatorText()) : QVariant();
    if (!m_connectionRows.empty() && isConnectionRow(row))
        return role == Qt::DisplayRole ? QVariant(firstAtOrAfter(m_connectionRows, row)->second) : QVariant();
    if (role == Qt::DisplayRole)
        return blocktext::lineText(m_store.line(row));
    // An earlier line's time always with its date: it is from another run.
    if (role == Qt::ToolTipRole)
        return toolTipText(m_store.line(row), m_store.arrival(row), earlier);
    if (role == MentionRole)
        return isMention(row);
    if (role == Qt::AccessibleDescriptionRole) { // a screen reader's counterpart of the tooltip's time
        const QString time = arrivalText(m_store.arrival(row), earlier);
        return isMention(row) ? mentionDescription() + QLatin1String(", ") + time : time;
    }
    return {};
}
