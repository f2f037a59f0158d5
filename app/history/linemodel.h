#pragma once
// history/: a channel's lines as a list model: the raw bytes they arrived as, each row's whole text
// decoded only when asked for; no widths, no fonts (a view paints what fits of the whole text).
#include "linemarks.h"
#include "linestore.h"
#include "logtail.h"

#include <QAbstractListModel>

class LineModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // The hover text of a line: when it arrived, then its text, as markup that shows the text as
    // it is (the tooltip takes anything that looks like markup for markup).
    static QString toolTipText(QByteArrayView bytes, qint64 arrivedSecs, bool withDate = false);
    // Text as a tooltip shows it as it is: escaped inside explicit markup, long runs given places
    // to wrap.
    static QString plainToolTip(const QString &text);
    // Local time of arrival to the second, with the date when it is not today (or always).
    static QString arrivalText(qint64 arrivedSecs, bool withDate = false);

    // Each gives the line's time of arrival, as its tooltip shows it.
    qint64 appendLine(QByteArrayView bytes);
    qint64 appendLine(QByteArrayView bytes, qint64 arrivedSecs);
    // A line that came in a read: kept in the read's own buffer.
    qint64 appendLine(const platform::SharedBytes &bytes);
    const LineStore &store() const { return m_store; }
    // Lines of an earlier run, read back from the log, above all others and then one separator
    // row ("— раньше —", empty in the store: never found, never copied); once.
    void prependEarlier(const std::vector<EarlierLine> &lines);
    // Rows before this run's: the earlier lines and their separator (0 when there are none).
    int earlierRows() const { return m_earlier; }
    bool isSeparator(int row) const { return m_earlier > 0 && row == m_earlier - 1; }
    static QString separatorText();
    // A row that tells of the connection ("— подключено 12:31:10 —"), empty in the store as the
    // separator is: not a line, so never found, copied, logged or counted as new.
    void appendConnectionRow(const QString &text);
    bool isConnectionRow(int row) const;
    // The separator or a connection row: rows that are no line of the conversation.
    bool isNote(int row) const { return isSeparator(row) || isConnectionRow(row); }
    // Connection rows at `row` and below.
    int connectionRowsFrom(int row) const;
    // What stands out in a line: the window's one rule, shared by its pages (none: nothing).
    void setMarks(const LineMarks *marks) { m_marks = marks; }
    const LineMarks *marks() const { return m_marks; }
    bool isMention(int row) const;
    // The addresses in what a row shows of its line.
    std::vector<LineMarks::Address> addresses(int row) const;
    static QString mentionDescription() { return QStringLiteral("упоминание"); }

    // Tells views of the lines stored since they last heard: once per pass of the event loop, or
    // sooner when someone asks how many rows there are.
    void announce();

    enum Role {
        EarlierRole = Qt::UserRole, // true for the rows of an earlier run, the separator included
        SeparatorRole,              // true for the separator row
        ConnectionRole,             // true for a connection row
        MentionRole,                // true for a line that names the user
    };
    // A row's text is the whole line (for screen readers, as for copying).
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Longest text a tooltip shows; the rest is marked as left out (copying takes it all).
    static constexpr qsizetype kToolTipChars = 2000;

private:
    void announceSoon();
    qint64 arrivalNow();

    LineStore m_store;
    int m_rows = 0; // lines announced to views; the store never holds more than a list has rows
    int m_earlier = 0;
    const LineMarks *m_marks = nullptr;
    // Connection rows (row, text), in row order; few: one per connect and ending.
    std::vector<std::pair<int, QString>> m_connectionRows;
    bool m_announceQueued = false;
    bool m_announcing = false;
    // A burst of appends reads the clock once every kClockSharedBy lines (microseconds apart).
    static constexpr int kClockSharedBy = 64;
    int m_clockShared = 0;
    qint64 m_clock = 0;
};
