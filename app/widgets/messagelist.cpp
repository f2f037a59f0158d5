#include "messagelist.h"

#include <climits>
#include "accessibility.h"
#include "apperror.h"
#include "blocktext.h"
#include "handlerguard.h"
#include "newlinescue.h"
#include "pagereading.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QContextMenuEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimerEvent>
#include <QToolTip>
#include <QHelpEvent>
#include <QMouseEvent>
#include "tabmarks.h"
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Painting decodes only what can be seen; a row is never wider than a screen.
constexpr qsizetype kPaintedBytes = LineMarks::kLookedAt;
// Where a row's text starts, and the bar that marks a mention.
constexpr int kTextLeft = 2;
constexpr int kMentionBar = 3;

// A mention's row: the selection's colour thinned into the list's background, so it stands out
// from other rows and from the selection and marker alike, in any palette.
QColor mentionBackground(const QPalette &palette, QPalette::ColorGroup group)
{
    const QColor base = palette.color(group, QPalette::Base).toRgb();
    const QColor mark = palette.color(group, QPalette::Highlight).toRgb();
    constexpr double kShare = 0.3;
    auto mix = [](int a, int b) { return int(a + (b - a) * kShare + 0.5); };
    return QColor(mix(base.red(), mark.red()), mix(base.green(), mark.green()), mix(base.blue(), mark.blue()));
}

// The horizontal stretch of text[start, start + length) in a row drawn from kTextLeft.
std::pair<int, int> textStretch(const QFontMetrics &fm, const QString &text, qsizetype start, qsizetype length)
{
    const int left = kTextLeft + fm.horizontalAdvance(text.left(start));
    return {left, left + fm.horizontalAdvance(text.mid(start, length))};
}

class LineDelegate : public QStyledItemDelegate {
public:
    explicit LineDelegate(MessageList *list) : QStyledItemDelegate(list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(1, MessageList::kItemHeight);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        const QPalette &palette = option.palette;
        const LineModel *model = m_list->lineModel();
        const int row = index.row();
        // Lines of an earlier run look earlier, and connection rows are no lines: the list's
        // disabled-text colour.
        const bool connection = model->isConnectionRow(row);
        const bool note = connection || model->isSeparator(row);
        const bool earlier = connection || row < model->earlierRows();
        const bool mention = !note && model->isMention(row);
        // The selection is what was found or is to be copied: it reads the same wherever the focus
        // is (the find field, another window), so from the active group; the inactive one may be
        // grey, or all but the colour of the list.
        const QPalette::ColorGroup selectedGroup = QPalette::Active;
        QColor background = palette.color(group, QPalette::Base);
        if (selected)
            background = palette.color(selectedGroup, QPalette::Highlight);
        else if (mention)
            background = mentionBackground(palette, group);
        if (selected || mention)
            painter->fillRect(option.rect, background);
        if (mention) // seen in a selection too
            painter->fillRect(QRect(option.rect.left(), option.rect.top(), kMentionBar, option.rect.height()),
                              selected ? palette.color(selectedGroup, QPalette::HighlightedText)
                                       : palette.color(group, QPalette::Highlight));
        // Every colour readable on what it is drawn over, whatever the palette pairs it with.
        const QColor text = selected ? palette.color(selectedGroup, QPalette::HighlightedText)
                                     : readableOn(palette.color(earlier ? QPalette::Disabled : group, QPalette::Text), background);
        painter->setPen(text);
        // Single line: CR and LF do not break it.
        const QRect textRect = option.rect.adjusted(kTextLeft, 0, 0, 0);
        const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
        if (note) {
            painter->drawText(textRect, flags | Qt::AlignHCenter, index.data(Qt::DisplayRole).toString());
        } else {
            const QString shown = m_list->shownText(row);
            const std::vector<LineMarks::Address> addresses = model->addresses(row);
            if (addresses.empty()) {
                painter->drawText(textRect, flags | Qt::AlignLeft, shown);
            } else {
                const QColor link = selected ? text : readableOn(palette.color(group, QPalette::Link), background);
                const QFontMetrics fm(painter->font());
                QFont underlined = painter->font();
                underlined.setUnderline(true);
                const QFont plain = painter->font();
                qsizetype at = 0;
                auto draw = [&](qsizetype to, bool address) {
                    if (to <= at)
                        return;
                    const auto [left, right] = textStretch(fm, shown, at, to - at);
                    painter->setPen(address ? link : text);
                    painter->setFont(address ? underlined : plain);
                    painter->drawText(QRect(option.rect.left() + left, option.rect.top(), right - left + 1, option.rect.height()),
                                      flags | Qt::AlignLeft, shown.mid(at, to - at));
                    at = to;
                };
                for (const LineMarks::Address &a : addresses) {
                    if (a.span.start >= shown.size())
                        break;
                    draw(a.span.start, false);
                    draw(qMin(shown.size(), a.span.start + a.span.length), true);
                }
                draw(shown.size(), false);
                painter->setFont(plain);
            }
        }
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = selected ? option.palette.color(QPalette::Active, QPalette::Highlight)
                                             : option.palette.color(group, QPalette::Base);
            option.widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
    }

private:
    const MessageList *m_list;
};

} // namespace

MessageList::MessageList(LineModel *model, QWidget *parent) : QAbstractItemView(parent), m_model(model)
{
    describeListsToScreenReaders();
    setModel(m_model);
    // The rows are painted here with a delegate of our own; put in the view's place it would
    // cost each list a disconnect and reconnect of the view's default one at start.
    m_rowPainter = new LineDelegate(this);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true); // the pointer becomes a hand over an address
    m_widths.measure(font(), viewport()->width());
    // Told nothing, it is read while visible and never left.
    m_alone = std::make_unique<PageReading>();
    m_alone->setWindowActive(true);
    m_alone->setFrontPage(0);
    followReading(m_alone.get(), 0);
}

MessageList::~MessageList()
{
    if (m_reading)
        m_reading->watchRows(m_page, {}, {});
}

void MessageList::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    // The font is measured when it changes; a scroll bar coming or going changes only the width.
    m_widths.setWidth(viewport()->width());
}

void MessageList::changeEvent(QEvent *event)
{
    QAbstractItemView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        m_widths.measure(font(), viewport()->width());
}

qint64 MessageList::appendLine(QByteArrayView bytes)
{
    try {
        return m_model->appendLine(bytes);
    } catch (const std::bad_alloc &) {
        throw platform::AppError(QStringLiteral("Unable to insert a line"));
    }
}

qint64 MessageList::appendLine(const platform::SharedBytes &bytes)
{
    try {
        return m_model->appendLine(bytes);
    } catch (const std::bad_alloc &) {
        throw platform::AppError(QStringLiteral("Unable to insert a line"));
    }
}

int MessageList::count() const { return m_model->rowCount(); }

void MessageList::appendConnectionRow(const QString &text)
{
    try {
        m_model->appendConnectionRow(text);
    } catch (const std::bad_alloc &) {
        throw platform::AppError(QStringLiteral("Unable to insert a line"));
    }
}

void MessageList::showEarlier(const std::vector<EarlierLine> &lines)
{
    const int rows = m_model->rowCount();
    const bool untouched = firstVisibleRow() == 0 && !currentIndex().isValid();
    try {
        m_model->prependEarlier(lines);
    } catch (const std::bad_alloc &) {
        throw platform::AppError(QStringLiteral("Unable to insert a line"));
    }
    const int added = m_model->rowCount() - rows;
    if (added <= 0)
        return;
    // Read in another run: seen, for the cue and the marker alike.
    if (m_reading)
        m_reading->rowsAbove(m_page, added);
    const int top = firstVisibleRow();
    updateGeometries();
    if (untouched)
        scrollTo(m_model->index(added - 1), PositionAtBottom);
    else
        verticalScrollBar()->setValue(top + added); // the lines in view stay in view
    viewport()->update();
}

QString MessageList::lineText(int row) const { return blocktext::lineText(m_model->store().line(row)); }

QString MessageList::shownText(int row) const
{
    // Never past kPaintedBytes, nor past a NUL.
    const QByteArrayView bytes = m_model->store().line(row);
    return blocktext::shownLineText(bytes, m_widths.fitting(bytes, kPaintedBytes));
}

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
            if (!m_model->isNote(row))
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

void MessageList::showFound(int row)
{
    // A row outside the list leaves the selection and the scroll position as they were.
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    // A row already in view stays where it is; one from afar comes with the lines around it.
    const int top = firstVisibleRow();
    if (row < top || row >= top + visibleRows())
        scrollTo(index, PositionAtCenter);
}

// A row number counted from the top of the list, not the number of rows on screen: with row 100 at
// the top, 20 rows fitting and 500 in all it gives 120.
int MessageList::rowsInView() const
{
    if (!isVisible() || window()->isMinimized())
        return 0;
    return qMin(m_model->rowCount(), firstVisibleRow() + visibleRows());
}

// Without an owner of the reading state, or once that object is gone, the list counts as read;
// rowsInView() still gives 0 while it is hidden.
bool MessageList::beingRead() const { return m_reading ? m_reading->reads(m_page) : true; }

int MessageList::unseenBelow() const
{
    if (!m_reading)
        return 0;
    // Rows below the newest seen one, less the connection rows among them: no lines.
    return m_reading->unseenBelow(m_page) - m_model->connectionRowsFrom(m_reading->seenRows(m_page));
}

int MessageList::readMarkerRow() const { return m_reading ? m_reading->markerRow(m_page) : -1; }

void MessageList::refreshCue()
{
    if (!isVisible())
        return;
    if (m_geometryTimer.isActive()) {
        updateGeometries(); // comes back here with the range caught up
        return;
    }
    if (m_reading)
        m_reading->rowsShown(m_page);
    const int below = unseenBelow();
    if (below <= 0) {
        if (m_cue)
            m_cue->hide();
        return;
    }
    if (!m_cue) {
        // Over the list as a sibling on the page: a click on it then gives no control the focus
        // (a child of the list would hand it to the list).
        m_cue = new NewLinesCue(parentWidget() ? parentWidget() : this);
        connect(m_cue, &NewLinesCue::clicked, this, &MessageList::scrollToNewest);
    }
    m_cue->setCount(below);
    const QRect rows = viewport()->geometry();
    m_cue->placeIn(m_cue->parentWidget() == this ? rows : rows.translated(pos()));
    if (!m_cue->isVisible()) {
        m_cue->show();
        m_cue->raise();
    }
}

void MessageList::scrollToNewest()
{
    const int rows = m_model->rowCount();
    if (rows > 0)
        scrollTo(m_model->index(rows - 1), PositionAtBottom);
}

void MessageList::followReading(PageReading *reading, int page)
{
    if (m_reading) {
        m_reading->watchRows(m_page, {}, {});
        disconnect(m_reading, nullptr, this, nullptr);
    }
    m_reading = reading;
    m_page = page;
    reading->watchRows(page, [this] { return rowsInView(); }, [this] { return m_model->rowCount(); });
    connect(reading, &PageReading::readingChanged, this, [this](int changed, bool nowRead) {
        if (changed != m_page || !nowRead)
            return;
        // Back on the page: the marker may have moved, and what is below may have grown.
        platform::guarded([&] {
            viewport()->update();
            refreshCue();
        });
    });
}

void MessageList::showEvent(QShowEvent *e)
{
    QAbstractItemView::showEvent(e);
    refreshCue(); // lines may have come while it was hidden
}

void MessageList::keyPressEvent(QKeyEvent *event)
{
    // The view's own copy takes only the current row, and only what is painted of it.
    if (event == QKeySequence::Copy) {
        copySelection();
        event->accept();
        return;
    }
    // The view's own End does nothing when the newest line is current but scrolled away.
    if (event->key() == Qt::Key_End && !(event->modifiers() & ~Qt::KeypadModifier)) {
        goToNewest();
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void MessageList::goToNewest()
{
    const int rows = m_model->rowCount();
    if (rows == 0)
        return;
    setCurrentIndex(m_model->index(rows - 1)); // the only one selected, as a key moving there selects it
    // Scrolled separately, because making a row current that already is current changes nothing
    // and so scrolls nothing.
    scrollToNewest();
}

void MessageList::contextMenuEvent(QContextMenuEvent *event)
{
    // The list's keys, each named with its key shown, doing what the key does.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The address under the pointer, or from the keyboard the current row's first one.
    std::optional<LineMarks::Address> address;
    if (event->reason() == QContextMenuEvent::Mouse) {
        address = addressAt(viewport()->mapFromGlobal(event->globalPos()));
    } else if (currentIndex().isValid()) {
        const std::vector<LineMarks::Address> all = m_model->addresses(currentIndex().row());
        if (!all.empty())
            address = all.front();
    }
    if (address) {
        const QUrl url = address->url;
        connect(menu->addAction(QStringLiteral("Открыть ссылку")), &QAction::triggered, this,
                [this, url] { platform::guarded([&] { emit addressActivated(url); }); });
        connect(menu->addAction(QStringLiteral("Копировать ссылку")), &QAction::triggered, this, [url] {
            QGuiApplication::clipboard()->setText(url.toString(QUrl::FullyEncoded));
        });
        menu->addSeparator();
    }
    auto add = [menu](const QString &text, const QKeySequence &key, bool enabled, auto slot) {
        QAction *a = menu->addAction(text);
        a->setShortcut(key); // to show it; the key itself is the list's or the window's
        a->setShortcutVisibleInContextMenu(true);
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, menu, [slot] { platform::guarded(slot); });
    };
    const bool hasLines = m_model->rowCount() > 0;
    add(QStringLiteral("Копировать"), QKeySequence::Copy, selectionModel()->hasSelection(), [this] { copySelection(); });
    add(QStringLiteral("Выделить всё"), QKeySequence::SelectAll, hasLines, [this] { selectAll(); });
    add(QStringLiteral("Найти…"), QKeySequence::Find, true, [this] { emit findRequested(); });
    add(QStringLiteral("К новым строкам"), QKeySequence(Qt::Key_End), hasLines, [this] { goToNewest(); });
    menu->popup(event->globalPos());
    event->accept();
}

QRect MessageList::addressRect(int row, const LineMarks::Address &address) const
{
    const QString shown = shownText(row);
    if (address.span.start >= shown.size())
        return {};
    const auto [left, right] = textStretch(fontMetrics(), shown, address.span.start,
                                           qMin(address.span.length, shown.size() - address.span.start));
    const QRect rowRect = visualRect(m_model->index(row));
    return QRect(left, rowRect.top(), right - left, rowRect.height());
}

std::optional<LineMarks::Address> MessageList::addressAt(const QPoint &point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return std::nullopt;
    for (const LineMarks::Address &a : m_model->addresses(index.row()))
        if (addressRect(index.row(), a).contains(point))
            return a;
    return std::nullopt;
}

void MessageList::mousePressEvent(QMouseEvent *event)
{
    m_pressedAddress = QUrl();
    if (event->button() == Qt::LeftButton && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
        if (const auto a = addressAt(event->position().toPoint()))
            m_pressedAddress = a->url;
    QAbstractItemView::mousePressEvent(event); // the row is selected as any click selects it
}

void MessageList::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractItemView::mouseMoveEvent(event);
    // A hand over an address, as over a link anywhere.
    if (addressAt(event->position().toPoint()))
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

void MessageList::mouseReleaseEvent(QMouseEvent *event)
{
    const QUrl pressed = std::exchange(m_pressedAddress, QUrl());
    QAbstractItemView::mouseReleaseEvent(event);
    // Opened only by a click that went down and up on the same address.
    if (event->button() == Qt::LeftButton && !pressed.isEmpty()) {
        const auto a = addressAt(event->position().toPoint());
        if (a && a->url == pressed)
            emit addressActivated(pressed);
    }
}

bool MessageList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // Over an address, exactly what a click opens.
        auto *help = static_cast<QHelpEvent *>(event);
        if (const auto a = addressAt(help->pos())) {
            QToolTip::showText(help->globalPos(), LineModel::plainToolTip(a->url.toString(QUrl::FullyEncoded)), viewport(),
                               addressRect(indexAt(help->pos()).row(), *a));
            return true;
        }
    }
    return QAbstractItemView::viewportEvent(event);
}

// ---- Uniform rows: positions by arithmetic ----

int MessageList::firstVisibleRow() const { return verticalScrollBar()->value(); }

// Only whole rows count: 100 pixels hold 7 rows of 13, and the strip of an eighth is left out. At
// least 1, so that page steps and scroll positions still work in a viewport lower than a row.
int MessageList::visibleRows() const { return qMax(1, viewport()->height() / kItemHeight); }

int MessageList::rowAtY(int y) const
{
    // Division in C++ rounds toward zero, which would put y = -1 in the top row. The shifted form
    // rounds down instead: -1 and -13 give one row above, -14 gives two.
    const qint64 row = qint64(firstVisibleRow()) + (y >= 0 ? y / kItemHeight : (y - kItemHeight + 1) / kItemHeight);
    return int(qBound(qint64(INT_MIN), row, qint64(INT_MAX)));
}

QRect MessageList::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != m_model || index.parent() != rootIndex() || index.column() != 0)
        return {};
    // Far-off rows stay far off without overflowing.
    const qint64 top = (qint64(index.row()) - firstVisibleRow()) * kItemHeight;
    return QRect(0, int(qBound(-(qint64(1) << 28), top, qint64(1) << 28)), viewport()->width(), kItemHeight);
}

QModelIndex MessageList::indexAt(const QPoint &point) const
{
    // Points beside the viewport or below the last row give an invalid index, so a click on the
    // blank area hits no row.
    const int row = rowAtY(point.y());
    if (point.x() < 0 || point.x() >= viewport()->width() || row < 0 || row >= m_model->rowCount())
        return {};
    return m_model->index(row);
}

void MessageList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != m_model || index.parent() != rootIndex())
        return;
    // With a range from before the latest appends, the scroll bar would clamp the value and stop
    // short of the new rows.
    if (m_geometryTimer.isActive())
        updateGeometries(); // the range must know the latest rows first
    const int row = index.row();
    const int top = firstVisibleRow();
    const int page = visibleRows();
    int value = top;
    // With row 10 at the top and 20 rows showing, EnsureVisible for row 35 gives 16, which makes
    // 35 the last whole row. Values past either end, such as -8 for centring row 2, are left for
    // the scroll bar to clamp.
    switch (hint) {
    case EnsureVisible:
        if (row < top)
            value = row;
        else if (row >= top + page)
            value = row - page + 1;
        break;
    case PositionAtTop: value = row; break;
    case PositionAtBottom: value = row - page + 1; break;
    case PositionAtCenter: value = row - page / 2; break;
    }
    if (value != top)
        verticalScrollBar()->setValue(value);
    else
        viewport()->update(visualRect(index));
}

int MessageList::horizontalOffset() const { return 0; }

// The base class wants pixels while the scroll bar counts rows, hence the product, capped where it
// would pass an int.
int MessageList::verticalOffset() const { return int(qMin<qint64>(qint64(firstVisibleRow()) * kItemHeight, INT_MAX)); }

QModelIndex MessageList::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int rows = m_model->rowCount();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    // With no current row, whichever movement key comes first lands on the top line.
    if (!current.isValid())
        return m_model->index(0);
    const int row = current.row();
    // A page step is one row short of the view, 19 for 20 rows, so one line stays in sight to read
    // on from; it never drops to 0.
    const int step = qMax(1, visibleRows() - 1);
    switch (action) {
    case MoveUp:
    case MovePrevious: return m_model->index(qMax(0, row - 1));
    case MoveDown:
    case MoveNext: return m_model->index(qMin(rows - 1, row + 1));
    case MovePageUp: return m_model->index(qMax(0, row - step));
    case MovePageDown: return m_model->index(qMin(rows - 1, row + step));
    case MoveHome: return m_model->index(0);
    case MoveEnd: return m_model->index(rows - 1);
    case MoveLeft:
    case MoveRight: break; // one column: nothing beside
    }
    return current;
}

void MessageList::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel())
        return;
    const int rows = m_model->rowCount();
    const QRect r = rect.normalized();
    int first = rowAtY(r.top());
    int last = rowAtY(r.bottom());
    QItemSelection selection;
    // A rectangle that only partly covers the rows is cut to them, so a drag below the last line
    // selects down to that line.
    if (rows > 0 && last >= 0 && first < rows && r.right() >= 0 && r.left() < viewport()->width()) {
        first = qBound(0, first, rows - 1);
        last = qBound(0, last, rows - 1);
        if (r.width() == 1 && r.height() == 1)
            first = last; // a press selects the one row under it
        selection.select(m_model->index(first), m_model->index(last));
    }
    // An empty selection is passed on too, since the command may include clearing: a click on
    // blank space can then drop the old selection.
    selectionModel()->select(selection, command);
}

QRegion MessageList::visualRegionForSelection(const QItemSelection &selection) const
{
    // Per range, not per row: a selection may hold millions of rows.
    const int top = firstVisibleRow();
    // This is the row just below the whole ones, included because part of it may show. With row 10
    // at the top, a range of 5 to 12 becomes rows 10 to 12, a strip 39 pixels high from y = 0.
    const int bottom = top + visibleRows();
    QRegion region;
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        const int first = qMax(range.top(), top);
        const int last = qMin(range.bottom(), bottom);
        if (first <= last)
            region += QRect(0, (first - top) * kItemHeight, viewport()->width(), (last - first + 1) * kItemHeight);
    }
    return region;
}

void MessageList::paintEvent(QPaintEvent *event)
{
    QAbstractItemDelegate *delegate = m_rowPainter;
    const int rows = m_model->rowCount();
    const int first = qMax(0, rowAtY(event->rect().top()));
    const int last = qMin(rows - 1, rowAtY(event->rect().bottom()));
    if (m_reading && beingRead())
        m_reading->rowsShown(m_page);
    if (m_cue && m_cue->isVisible() && !m_geometryTimer.isActive()) // else the range's catching up sees to it
        refreshCue();
    if (!delegate || first > last)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State base = option.state;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QItemSelectionModel *selections = selectionModel();
    const QModelIndex hover = viewport()->underMouse() ? indexAt(viewport()->mapFromGlobal(QCursor::pos())) : QModelIndex();
    if (base & QStyle::State_Enabled)
        option.palette.setCurrentColorGroup(QPalette::Normal);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_model->index(row);
        option.rect = visualRect(index);
        option.state = base;
        if (selections && selections->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (focus && index == current) {
            option.state |= QStyle::State_HasFocus;
            if (state() == EditingState)
                option.state |= QStyle::State_Editing;
        }
        option.state.setFlag(QStyle::State_MouseOver, index == hover);
        delegate->paint(&painter, option, index);
    }
    const int marker = readMarkerRow();
    if (marker > 0 && marker >= first && marker <= last + 1 && marker < rows)
        // A thin line at the top edge of the marker's row.
        painter.fillRect(0, (marker - firstVisibleRow()) * kItemHeight - 1, viewport()->width(), 2,
                         palette().color(QPalette::Active, QPalette::Highlight)); // as the cue, whatever is active
}

void MessageList::scrollContentsBy(int dx, int dy)
{
    // Taken towards older lines (by the user or a find) before the range caught up with lines
    // that came while the newest was in view: the list stays where it was taken.
    if (dy > 0)
        m_newestWasInView = false;
    if (m_cue && m_cue->isVisible())
        refreshCue();
    // The scroll bar counts rows.
    if (qAbs(dy) < visibleRows())
        viewport()->scroll(dx, dy * kItemHeight);
    else
        viewport()->update();
}

void MessageList::doItemsLayout()
{
    // The base call updates the geometries itself, so a pending timer would only repeat the work.
    m_geometryTimer.stop();
    QAbstractItemView::doItemsLayout(); // geometries and one repaint
}

void MessageList::updateGeometries()
{
    m_geometryTimer.stop();
    m_sinceGeometry.start();
    const int page = visibleRows();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(1);
    bar->setPageStep(page);
    bar->setRange(0, qMax(0, m_model->rowCount() - page));
    if (m_newestWasInView) {
        m_newestWasInView = false;
        bar->setValue(bar->maximum());
    }
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
    refreshCue();
}

void MessageList::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    if (!m_geometryTimer.isActive()) {
        const qint64 since = m_sinceGeometry.isValid() ? m_sinceGeometry.elapsed() : kGeometryIntervalMs;
        m_geometryTimer.start(int(qMax<qint64>(0, kGeometryIntervalMs - since)), this);
    }
    // Only new rows that can be seen are painted; nothing above them moves.
    const int top = firstVisibleRow();
    const int bottom = top + visibleRows();
    // Brought into view when the range catches up, with what else comes meanwhile.
    if (m_follow && start <= bottom)
        m_newestWasInView = true;
    if (start <= bottom && end >= top)
        viewport()->update(QRect(0, (qMax(start, top) - top) * kItemHeight, viewport()->width(),
                                 (qMin(end, bottom) - qMax(start, top) + 1) * kItemHeight));
}

void MessageList::timerEvent(QTimerEvent *event)
{
    // updateGeometries() stops the timer, so it fires once per batch. Other timers belong to the
    // base class and have to reach it.
    if (event->timerId() == m_geometryTimer.timerId()) {
        updateGeometries();
        return;
    }
    QAbstractItemView::timerEvent(event);
}

void MessageList::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
#if QT_CONFIG(accessibility)
    // Focus is announced only while the list has it, so a current row changed from elsewhere does
    // not draw a screen reader away. The row number serves as the child number.
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
#endif
    QAbstractItemView::currentChanged(current, previous);
}

void MessageList::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive()) {
        // The first row of each change, as list views tell it, without listing every row.
        if (!selected.isEmpty()) {
            QAccessibleEvent event(this, QAccessible::SelectionAdd);
            event.setChild(selected.first().top());
            QAccessible::updateAccessibility(&event);
        }
        if (!deselected.isEmpty()) {
            QAccessibleEvent event(this, QAccessible::SelectionRemove);
            event.setChild(deselected.first().top());
            QAccessible::updateAccessibility(&event);
        }
    }
#endif
    QAbstractItemView::selectionChanged(selected, deselected);
}

void MessageList::selectAll()
{
    // One range for every row, instead of a walk over them.
    const int rows = m_model->rowCount();
    // The modes that allow at most one selected row, or none, are left alone, as is an empty list,
    // which has no first and last index to span.
    if (selectionModel() && rows > 0 && selectionMode() != SingleSelection && selectionMode() != NoSelection)
        selectionModel()->select(QItemSelection(m_model->index(0), m_model->index(rows - 1)),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
