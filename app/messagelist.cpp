#include "messagelist.h"
#include "apperror.h"
#include "cp1251.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Painting decodes only what can be seen; a row is never wider than a screen.
constexpr qsizetype kPaintedBytes = 2048;

class LineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(1, MessageList::kItemHeight);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        // Single line: CR and LF do not break it.
        painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            option.widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
    }
};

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

} // namespace

QString LineModel::displayText(QByteArrayView bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return platform::decode1251(nul >= 0 ? bytes.first(nul) : bytes);
}

QString LineModel::arrivalText(qint64 arrivedSecs)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(arrivedSecs);
    const bool today = at.date() == QDate::currentDate();
    return at.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString LineModel::toolTipText(QByteArrayView bytes, qint64 arrivedSecs)
{
    // One byte is one character in this code page, so the cut can be made on the bytes.
    const QByteArrayView head = bytes.first(qMin(bytes.size(), kToolTipChars + 1));
    const qsizetype nul = head.indexOf('\0');
    QString text = displayText(head.first(nul >= 0 ? nul : qMin(head.size(), kToolTipChars)));
    if (nul < 0 && bytes.size() > kToolTipChars)
        text += QChar(0x2026); // ellipsis: more than a tooltip can hold
    // Line breaks as the raw label shows them: CR LF is one, a CR alone is one too.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Escaped and marked up explicitly, so text from the server is never read as markup.
    return QLatin1String("<p style='white-space:pre-wrap'>") + arrivalText(arrivedSecs) + QLatin1Char('\n')
           + breakLongRuns(text).toHtmlEscaped() + QLatin1String("</p>");
}

void LineModel::appendLine(QByteArrayView bytes) { appendLine(bytes, QDateTime::currentSecsSinceEpoch()); }

void LineModel::appendLine(QByteArrayView bytes, qint64 arrivedSecs)
{
    const int row = int(m_store.size());
    beginInsertRows(QModelIndex(), row, row);
    m_store.append(bytes, arrivedSecs);
    endInsertRows();
}

int LineModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(qMin<qsizetype>(m_store.size(), INT_MAX));
}

QVariant LineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_store.size())
        return {};
    if (role == Qt::DisplayRole) {
        const QByteArrayView bytes = m_store.line(index.row());
        return displayText(bytes.first(qMin(bytes.size(), kPaintedBytes)));
    }
    if (role == Qt::ToolTipRole)
        return toolTipText(m_store.line(index.row()), m_store.arrival(index.row()));
    if (role == Qt::AccessibleDescriptionRole) // a screen reader's counterpart of the tooltip's time
        return arrivalText(m_store.arrival(index.row()));
    return {};
}

MessageList::MessageList(QWidget *parent) : QListView(parent), m_model(new LineModel(this))
{
    setModel(m_model);
    setItemDelegate(new LineDelegate(this));
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setFocusPolicy(Qt::StrongFocus);
}

void MessageList::appendLine(QByteArrayView bytes)
{
    try {
        m_model->appendLine(bytes);
    } catch (const std::bad_alloc &) {
        throw platform::AppError(QStringLiteral("Unable to insert a line"));
    }
}

QString MessageList::lineText(int row) const { return LineModel::displayText(m_model->store().line(row)); }

QString MessageList::selectedText() const
{
    // Ranges in row order, overlaps merged, so each line is taken once and in its place.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange &r : selectionModel()->selection())
        ranges.emplace_back(r.top(), r.bottom());
    std::sort(ranges.begin(), ranges.end());
    QStringList lines;
    int next = 0;
    for (const auto &[top, bottom] : ranges) {
        for (int row = qMax(top, next); row <= bottom; ++row)
            lines << lineText(row);
        next = qMax(next, bottom + 1);
    }
    return lines.join(QLatin1Char('\n'));
}

void MessageList::copySelection() const
{
    if (selectionModel()->hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void MessageList::keyPressEvent(QKeyEvent *event)
{
    // The view's own copy takes only the current row, and only what is painted of it.
    if (event == QKeySequence::Copy) {
        copySelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}
