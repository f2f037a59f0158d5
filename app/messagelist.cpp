#include "messagelist.h"
#include "apperror.h"
#include "cp1251.h"

#include <QDateTime>
#include <QPainter>
#include <QStyledItemDelegate>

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

} // namespace

QString LineModel::displayText(QByteArrayView bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return platform::decode1251(nul >= 0 ? bytes.first(nul) : bytes);
}

void LineModel::appendLine(QByteArrayView bytes)
{
    const int row = int(m_store.size());
    beginInsertRows(QModelIndex(), row, row);
    m_store.append(bytes, QDateTime::currentSecsSinceEpoch());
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
