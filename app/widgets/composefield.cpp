/*
 * Implements a one-line text editor that lays out just the part of its text near the view, so a
 * very long text stays quick to edit and show. The selection lies between m_anchor and m_cursor;
 * the view starts m_shift pixels into the text laid out from m_first. Typing, deleting, pasting,
 * dropping and input methods pass through edit, which records an undo step, replaces the text and
 * ends in changed, where repainting, signals and accessibility events happen. Painting and the
 * conversions between positions and pixels call scrollToCursor first, since m_first and m_shift
 * may be out of date until then.
 */
#include "composefield.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QLineEdit>

namespace {

// The line edit's own margins around its text, so both look alike.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;
// How much text is laid out at first to find a point a few widths away; doubled while short.
constexpr int kFirstReach = 256;
// The undo history keeps at most this many characters besides its newest step.
constexpr qsizetype kHistoryChars = 4 * 1024 * 1024;

// These characters are replaced one for one in layoutOf, so layout positions still match text
// positions. A line separator left in would end the layout's one line and hide what follows. Tab
// is left alone.
bool shownAsSpace(QChar c)
{
    return (c.unicode() < 0x20 && c.unicode() != 0x09) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
        || c == QChar::ObjectReplacementCharacter;
}

// Never cut a surrogate pair at a window's edge.
int startOfChar(const QString &text, int at)
{
    // In one letter followed by a surrogate pair, position 2 lies between the halves and becomes
    // 1. Positions 0 and size are edges already and come back unchanged, which the loops that
    // compare the result with size rely on.
    if (at > 0 && at < text.size() && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate())
        --at;
    return at;
}

// A menu shows what follows a tab in its label in the shortcut column. No shortcut is registered
// this way, so the key still reaches the field's own keyPressEvent.
QString withShortcut(const QString &label, QKeySequence::StandardKey key)
{
    if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
        return label;
    return label + QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
}

// What a screen reader finds: an editable text with its caret and selection.
class ComposeFieldFace : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    explicit ComposeFieldFace(ComposeField *field) : QAccessibleWidget(field, QAccessible::EditableText) {}
    // The cast holds because faceFor makes this interface for a ComposeField alone.
    ComposeField *field() const { return static_cast<ComposeField *>(object()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return field()->text();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t == QAccessible::Value)
            field()->setText(text);
        else
            QAccessibleWidget::setText(t, text);
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.editable = true;
        st.selectableText = true;
        return st;
    }

    // Text interface.
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        // There is at most one selection, with index 0. Another index, or no selection, gives the
        // empty range 0 to 0.
        if (index == 0 && field()->hasSelectedText()) {
            *start = field()->selectionStart();
            *end = field()->selectionEnd();
        }
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { field()->deselect(); }
    // Tools give a start and an end, the field takes a start and a length. The cursor lands at
    // end, so a range given backwards puts the cursor before the anchor.
    void setSelection(int, int start, int end) override { field()->setSelection(start, end - start); }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    QString text(int start, int end) const override { return field()->text().mid(start, end - start); }
    int characterCount() const override { return int(field()->text().size()); }
    QRect characterRect(int offset) const override
    {
        // characterRect answers in the field's coordinates and is empty for a character out of
        // view. That empty result is passed on unmapped, so it stays recognisable as empty.
        const QRect r = field()->characterRect(offset);
        return r.isEmpty() ? r : QRect(field()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint at = field()->mapFromGlobal(point);
        return field()->rect().contains(at) ? field()->positionAt(at) : -1;
    }
    // The view has no scroll position of its own to set; it follows the cursor. So the cursor
    // moves to the place, and a selection is given up.
    void scrollToSubstring(int start, int) override { field()->setCursorPosition(start); }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return {};
    }

    // Editable text interface.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    // Deleting and inserting come down to this. The range is selected and insert writes over it,
    // so a replacement is one undo step: deleteText(2, 5) selects three characters and inserts
    // nothing. An empty range selects nothing and just puts the cursor where the text goes.
    void replaceText(int start, int end, const QString &text) override
    {
        field()->setSelection(start, end - start);
        field()->insert(text);
    }
};

// The name is compared before the cast, as the factory is asked about other objects too. Null
// leaves those to the other factories.
QAccessibleInterface *faceFor(const QString &className, QObject *object)
{
    if (className == QLatin1String("ComposeField") && object && object->isWidgetType())
        return new ComposeFieldFace(static_cast<ComposeField *>(object));
    return nullptr;
}

} // namespace

ComposeField::ComposeField(QWidget *parent) : QWidget(parent)
{
    // A static initializer runs once, so the first field made installs the factory for all later
    // ones.
    static const bool faceInstalled = (QAccessible::installFactory(&faceFor), true);
    Q_UNUSED(faceInstalled);
    // As a line edit sets itself up.
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute the widget gets no input method events, and composed text would not
    // reach inputMethodEvent.
    setAttribute(Qt::WA_InputMethodEnabled);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
    setBackgroundRole(QPalette::Base);
    // Lets Qt join fast key presses into one event, so the text of a key event can be longer than
    // one character.
    setAttribute(Qt::WA_KeyCompression);
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_MacShowFocusRect);
#ifndef QT_NO_CURSOR
    setCursor(Qt::IBeamCursor);
#endif
}

ComposeField::~ComposeField() = default;

void ComposeField::setText(const QString &text)
{
    const int oldCursor = m_cursor;
    const bool hadSelection = hasSelectedText();
    // The old text is kept for the accessibility event and to tell whether anything changed:
    // setting an equal text still moves the cursor to the end and drops the history, but sends no
    // textChanged.
    const QString old = m_text;
    m_text = text;
    m_cursor = m_anchor = int(m_text.size());
    // Undo steps hold positions in the text they were made on, so they could not be applied to a
    // new one.
    dropHistory();
    m_first = m_shift = 0;
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent ev(this, 0, old, m_text);
        QAccessible::updateAccessibility(&ev);
    }
    changed(oldCursor, hadSelection, old != m_text);
}

void ComposeField::clear()
{
    separate();
    edit(0, int(m_text.size()), QString(), Kind::Other);
    separate();
}

void ComposeField::insert(const QString &text)
{
    separate();
    // A selection is replaced, otherwise the text goes in at the cursor; the bounds are negative
    // when nothing is selected. Kind::Other does not merge in record, so undo takes back this
    // insertion by itself.
    edit(selectionStart() >= 0 ? selectionStart() : m_cursor, selectionEnd() >= 0 ? selectionEnd() : m_cursor, text,
         Kind::Other);
    separate();
}

void ComposeField::setCursorPosition(int position)
{
    separate();
    moveCursor(position, false);
}

QString ComposeField::selectedText() const
{
    return hasSelectedText() ? m_text.mid(selectionStart(), selectionEnd() - selectionStart()) : QString();
}

// Start becomes the anchor and the other end the cursor, so a negative length selects backwards:
// start 5 with length -3 gives anchor 5 and cursor 2. Both ends are held within the text. The sum
// is made in 64 bits because start plus a large length could overflow an int.
void ComposeField::setSelection(int start, int length)
{
    separate();
    const int size = int(m_text.size());
    start = qBound(0, start, size);
    const int end = int(qBound(qint64(0), qint64(start) + length, qint64(size)));
    const int oldCursor = m_cursor;
    const bool hadSelection = hasSelectedText();
    m_anchor = start;
    m_cursor = end;
    changed(oldCursor, hadSelection, false);
}

void ComposeField::selectAll() { setSelection(0, int(m_text.size())); }

void ComposeField::deselect()
{
    const bool hadSelection = hasSelectedText();
    m_anchor = m_cursor;
    // By now the selection is gone, so changed is told that there was one; it could not find out
    // by looking.
    if (hadSelection)
        changed(m_cursor, true, false);
}

// Replaces the characters from `from` up to `to` with a new text. Bounds outside the text are
// pulled in, and an end before the start becomes an empty range. Replacing nothing with nothing
// merely moves the cursor, so no empty step enters the history and no textChanged is sent.
void ComposeField::edit(int from, int to, const QString &with, Kind kind)
{
    const int size = int(m_text.size());
    from = qBound(0, from, size);
    to = qBound(from, to, size);
    if (from == to && with.isEmpty()) {
        moveCursor(from, false);
        return;
    }
    const int oldCursor = m_cursor;
    const bool hadSelection = hasSelectedText();
    const QString removed = m_text.mid(from, to - from);
    // This has to come before the cursor is set below: the step takes the cursor and anchor as
    // they were, and undo puts them back from it.
    record({from, removed, with, m_cursor, m_anchor, kind});
    m_text.replace(from, to - from, with);
    m_cursor = m_anchor = from + int(with.size());
    if (QAccessible::isActive()) {
        // A replacement is announced as a removal and then an insertion at the same position,
        // which is the order in which a listener can follow it.
        if (!removed.isEmpty()) {
            QAccessibleTextRemoveEvent ev(this, from, removed);
            QAccessible::updateAccessibility(&ev);
        }
        if (!with.isEmpty()) {
            QAccessibleTextInsertEvent ev(this, from, with);
            QAccessible::updateAccessibility(&ev);
        }
    }
    changed(oldCursor, hadSelection, true);
}

// Adds a step to the history or joins it to the newest one. Steps before m_done are in effect,
// those from m_done on have been undone. m_historyChars is the sum of removed and inserted
// characters over m_steps, so whatever adds, joins or drops a step must adjust it.
void ComposeField::record(Step step)
{
    // What was undone is gone once something new is done.
    while (m_steps.size() > m_done) {
        m_historyChars -= m_steps.back().removed.size() + m_steps.back().inserted.size();
        m_steps.pop_back();
    }
    // A step joins the last one if it is of the same kind and continues it in place, so a run of
    // typing is undone at once. Kind::Other is left out by the test at the end.
    if (m_merge && !m_steps.empty() && m_steps.back().kind == step.kind && step.kind != Kind::Other) {
        Step &last = m_steps.back();
        // Typed text continues where the last insertion ended: "ab" put in at 3 ends at 5, so a
        // "c" at 5 makes the step "abc". Typing that replaces a selection removes something and so
        // begins a new step.
        if (step.kind == Kind::Typing && step.removed.isEmpty() && last.at + last.inserted.size() == step.at) {
            last.inserted += step.inserted;
            m_historyChars += step.inserted.size();
            return;
        }
        // Backspace works leftwards: after a character taken at 5, one taken at 4 ends where the
        // last began. It goes in front of the removed text, and the step now starts at 4.
        if (step.kind == Kind::Backspace && step.inserted.isEmpty() && step.at + step.removed.size() == last.at) {
            last.removed.prepend(step.removed);
            last.at = step.at;
            m_historyChars += step.removed.size();
            return;
        }
        // Delete leaves the cursor in place, so a further one has the same position and its
        // character follows those already removed.
        if (step.kind == Kind::Delete && step.inserted.isEmpty() && step.at == last.at) {
            last.removed += step.removed;
            m_historyChars += step.removed.size();
            return;
        }
    }
    // Counted before the move below, which leaves the step's strings without their contents.
    m_historyChars += step.removed.size() + step.inserted.size();
    m_steps.push_back(std::move(step));
    m_done = m_steps.size();
    m_merge = m_steps.back().kind != Kind::Other;
    // Drops the oldest steps until those besides the newest fit the limit. With steps of 3, 2 and
    // 1 million characters the first goes, since 5 million is above it and 2 million is not. The
    // newest stays however large, and with it alone the sum is 0, so the loop ends. m_done counts
    // from the front and moves along.
    while (m_historyChars - m_steps.back().removed.size() - m_steps.back().inserted.size() > kHistoryChars) {
        m_historyChars -= m_steps.front().removed.size() + m_steps.front().inserted.size();
        m_steps.pop_front();
        --m_done;
    }
}

void ComposeField::dropHistory()
{
    // A new deque, not clear(): the old one's blocks go back to the system with it.
    std::deque<Step>().swap(m_steps);
    m_done = 0;
    m_historyChars = 0;
    m_merge = false;
}

void ComposeField::undo()
{
    if (!isUndoAvailable())
        return;
    separate();
    // The step's inserted text is swapped back for the removed one, and a selection that it
    // replaced is selected again. The step stays in m_steps for redo. It is not read after
    // changed, whose listeners may edit the field and so alter the history.
    const Step &step = m_steps[--m_done];
    const int oldCursor = m_cursor;
    const bool hadSelection = hasSelectedText();
    m_text.replace(step.at, step.inserted.size(), step.removed);
    m_cursor = qBound(0, step.cursorBefore, int(m_text.size()));
    m_anchor = qBound(0, step.anchorBefore, int(m_text.size()));
    changed(oldCursor, hadSelection, true);
}

void ComposeField::redo()
{
    if (!isRedoAvailable())
        return;
    separate();
    const Step &step = m_steps[m_done++];
    const int oldCursor = m_cursor;
    const bool hadSelection = hasSelectedText();
    m_text.replace(step.at, step.removed.size(), step.inserted);
    // The cursor ends up behind the inserted text with nothing selected, just as edit left it the
    // first time.
    m_cursor = m_anchor = step.at + int(step.inserted.size());
    changed(oldCursor, hadSelection, true);
}

void ComposeField::removeSelection(Kind kind)
{
    if (hasSelectedText())
        edit(selectionStart(), selectionEnd(), QString(), kind);
}

void ComposeField::cut()
{
    if (!hasSelectedText())
        return;
    // Copying comes first, since the selection it reads is gone after the removal.
    copy();
    separate();
    removeSelection(Kind::Other);
}

void ComposeField::copy() const
{
#ifndef QT_NO_CLIPBOARD
    if (hasSelectedText())
        QGuiApplication::clipboard()->setText(selectedText());
#endif
}

void ComposeField::paste()
{
#ifndef QT_NO_CLIPBOARD
    const QString pasted = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    // An empty clipboard with a selection still goes to insert, which then deletes the selection.
    // With neither there is nothing to do.
    if (!pasted.isEmpty() || hasSelectedText())
        insert(pasted);
#endif
}

// With mark the anchor stays, so the selection stretches or shrinks to the new position; without
// it the anchor follows and the selection ends. Positions outside the text are pulled to its ends.
void ComposeField::moveCursor(int position, bool mark)
{
    const int oldCursor = m_cursor;
    const bool hadSelection = hasSelectedText();
    m_cursor = qBound(0, position, int(m_text.size()));
    if (!mark)
        m_anchor = m_cursor;
    if (m_cursor != oldCursor || hadSelection != hasSelectedText() || (mark && hadSelection))
        separate();
    changed(oldCursor, hadSelection, false);
}

// Callers change the text and cursor first and pass what was there before, so a listener finds the
// new state. The order is text, cursor, selection. The selection signal also goes out when a
// selection existed before, which is how listeners learn that it has ended.
void ComposeField::changed(int oldCursor, bool selectionWas, bool textChanged)
{
    restartBlink();
    update();
    updateMicroFocus();
    if (textChanged)
        emit this->textChanged(m_text);
    if (oldCursor != m_cursor) {
        if (QAccessible::isActive()) {
            QAccessibleTextCursorEvent ev(this, m_cursor);
            QAccessible::updateAccessibility(&ev);
        }
        emit cursorPositionChanged(oldCursor, m_cursor);
    }
    if (selectionWas || hasSelectedText()) {
        if (QAccessible::isActive()) {
            QAccessibleTextSelectionEvent ev(this, qMax(selectionStart(), 0), qMax(selectionEnd(), 0));
            QAccessible::updateAccessibility(&ev);
        }
        emit selectionChanged();
    }
}

// Lays out one piece of the text as a single line; its positions count from `from`, so callers add
// or subtract that. With withPreedit the input method's pending text is put in at the cursor, and
// positions after the cursor are then larger by its length.
std::unique_ptr<QTextLayout> ComposeField::layoutOf(int from, int to, bool withPreedit) const
{
    QString shown = m_text.mid(from, to - from);
    for (QChar &c : shown)
        if (shownAsSpace(c))
            c = QLatin1Char(' ');
    auto layout = std::make_unique<QTextLayout>(QString(), font());
    if (withPreedit && !m_preedit.isEmpty() && m_cursor >= from && m_cursor <= to) {
        shown.insert(m_cursor - from, m_preedit);
        QList<QTextLayout::FormatRange> formats = m_preeditFormats;
        // The input method counts its formats from the start of its own text. With the cursor at
        // 20 and the piece starting at 15, a format at 0 moves to 5.
        for (QTextLayout::FormatRange &f : formats)
            f.start += m_cursor - from;
        layout->setFormats(formats);
    }
    layout->setText(shown);
    QTextOption option;
    option.setTextDirection(layoutDirection());
    // Makes the measured width count blanks at the end. Otherwise the widths that scrolling works
    // with would leave out a space just typed.
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    // No width is set for the line, so the whole piece goes on it without wrapping.
    layout->createLine();
    layout->endLayout();
    return layout;
}

// Finds the next cursor stop from a layout of the neighbourhood alone. The 8 units before the
// position give the shaping some context. A stop at the very end of the piece may be due to the
// cut and not a real one, so unless the text ends there a longer piece is tried: 256 characters,
// then 1024, then 4096.
int ComposeField::nextStop(int position, QTextLayout::CursorMode mode) const
{
    const int size = int(m_text.size());
    for (int reach = kFirstReach;; reach *= 4) {
        const int from = startOfChar(m_text, qMax(0, position - 8));
        const int to = startOfChar(m_text, int(qMin<qint64>(size, qint64(position) + reach)));
        const auto layout = layoutOf(from, to);
        const int stop = from + layout->nextCursorPosition(position - from, mode);
        if (stop < to || to >= size)
            return qMin(stop, size);
    }
}

int ComposeField::previousStop(int position, QTextLayout::CursorMode mode) const
{
    for (int reach = kFirstReach;; reach *= 4) {
        const int from = startOfChar(m_text, qMax(0, position - reach));
        const int to = startOfChar(m_text, qMin(int(m_text.size()), position + 8));
        const auto layout = layoutOf(from, to);
        const int stop = from + layout->previousCursorPosition(position - from, mode);
        // As in nextStop, mirrored: a stop at the piece's first position counts only when the text
        // itself begins there.
        if (stop > from || from == 0)
            return qMax(stop, 0);
    }
}

// The frame as a line edit's style draws it.
QStyleOptionFrame ComposeField::panelOption() const
{
    QStyleOptionFrame panel;
    // initFrom fills in the rectangle and state from the widget, so it has to run before the lines
    // that change them.
    panel.initFrom(this);
    panel.rect = contentsRect();
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    panel.features = QStyleOptionFrame::None;
    return panel;
}

QRect ComposeField::lineRect() const
{
    const QStyleOptionFrame panel = panelOption();
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const int height = fontMetrics().height();
    // Centres one line of text in the field, with an odd pixel going above it: contents 25 high
    // and a font 16 high give (25 - 16 + 1) / 2 = 5. Painting, hit testing and the cursor
    // rectangle all start from this rectangle, which keeps them in step.
    return QRect(r.x() + kHorizontalMargin, r.y() + (r.height() - height + 1) / 2, r.width() - 2 * kHorizontalMargin,
                 height);
}

// The line edit's scrolling (the cursor kept in view, no blank beyond the end while the text is
// longer than the field), reckoned from the first shown character instead of from the start, so
// only what is near the view is laid out.
void ComposeField::scrollToCursor() const
{
    const int size = int(m_text.size());
    const int width = qMax(1, lineRect().width());
    // The text may have become shorter since the last call, or an edit may have left m_first
    // inside a surrogate pair.
    m_first = startOfChar(m_text, qBound(0, m_first, size));

    // x of `to` counted from `from`, laid out only until it passes limit.
    auto distance = [&](int from, int to, int limit) {
        // Beyond the limit the exact distance does not matter to the callers, so limit + 1 stands
        // for anything larger. With a limit of 300 and a million characters, the first 256 are
        // usually wide enough to answer 301 at once.
        for (int reach = kFirstReach;; reach *= 2) {
            const int end = startOfChar(m_text, int(qMin<qint64>(to, qint64(from) + reach)));
            const auto layout = layoutOf(from, end, true);
            const int x = qRound(layout->lineAt(0).naturalTextWidth());
            if (end >= to || x > limit)
                return end >= to ? x : limit + 1;
        }
    };
    // The largest position p <= to whose distance to `to` is at least gap, and how far past gap.
    auto back = [&](int to, int gap, int &first, int &shift) {
        for (int reach = kFirstReach;; reach *= 2) {
            const int from = startOfChar(m_text, qMax(0, to - reach));
            const auto layout = layoutOf(from, to, true);
            const QTextLine line = layout->lineAt(0);
            // When the pending input method text sits at `to`, its length is added, so that `end`
            // lies behind it and it is kept in view as well.
            const qreal end = line.cursorToX(to - from + (m_preedit.isEmpty() || m_cursor != to ? 0 : int(m_preedit.size())));
            // Too little text was laid out to fill the gap, so a longer piece is tried, unless it
            // already begins at the start of the text.
            if (end < gap && from > 0)
                continue;
            const qreal target = end - gap;
            int p = line.xToCursor(qMax<qreal>(0, target), QTextLine::CursorBetweenCharacters);
            // xToCursor gives the nearest stop, which may lie to the right of the target. This
            // loop steps back until it does not, and the next one steps forward to the last stop
            // that still fits.
            while (p > 0 && line.cursorToX(p) > target)
                p = layout->previousCursorPosition(p);
            for (int next = layout->nextCursorPosition(p); next > p && line.cursorToX(next) <= target;
                 next = layout->nextCursorPosition(p))
                p = next;
            first = from + p;
            // What is left between the stop and the target becomes the shift in pixels. With end
            // at 1000 and a gap of 299 the target is 701; a stop at 696 leaves a shift of 5.
            shift = qMax(0, qRound(target - line.cursorToX(p)));
            if (first > m_cursor) { // past the pending input method text: start at the cursor
                first = m_cursor;
                shift = 0;
            }
            return;
        }
    };

    // All of it fits: nothing scrolled.
    if (distance(0, size, width) + 1 <= width) {
        m_first = m_shift = 0;
        return;
    }
    const int cursor = m_cursor;
    // The cursor's place in the view, with -1 for one before the first shown character. Its
    // distance is measured up to the right edge, as a cursor further out is handled alike however
    // far it is.
    const int cursorX = cursor < m_first ? -1 : distance(m_first, cursor, m_shift + width) - m_shift;
    if (cursor < m_first || cursorX < 0) {
        m_first = cursor;
        m_shift = 0;
    } else if (cursorX >= width) {
        // The cursor has left the view on the right: the start is chosen so that it stands in the
        // last pixel column, width - 1.
        back(cursor, width - 1, m_first, m_shift);
    } else if (distance(m_first, size, m_shift + width) + 1 - m_shift < width) {
        // The cursor is in view but the text ends before the right edge, as after a deletion, so
        // the end is drawn back towards the edge.
        back(size, width - 2, m_first, m_shift);
    } else {
        m_shift = qMax(0, m_shift);
    }
}

int ComposeField::xToPosition(int x) const
{
    scrollToCursor();
    const QRect line = lineRect();
    const int size = int(m_text.size());
    for (int reach = kFirstReach;; reach *= 2) {
        const int end = startOfChar(m_text, int(qMin<qint64>(size, qint64(m_first) + reach)));
        const auto layout = layoutOf(m_first, end);
        const QTextLine l = layout->lineAt(0);
        // From the field's coordinates to the layout's: the line's left edge comes off and the
        // hidden pixels are added. The layout has to reach past this point or to the end of the
        // text, else the answer would stop at the cut.
        const qreal at = x - line.x() + m_shift;
        if (end >= size || l.naturalTextWidth() > at)
            return m_first + l.xToCursor(at, QTextLine::CursorBetweenCharacters);
    }
}

QRect ComposeField::cursorRect() const
{
    scrollToCursor();
    const QRect line = lineRect();
    const auto layout = layoutOf(m_first, startOfChar(m_text, qMin(int(m_text.size()), m_cursor + 8)), true);
    // scrollToCursor leaves m_first at or before the cursor, so the position is not negative.
    // m_preeditCursor moves it to the place within the pending input method text.
    const int x = qRound(layout->lineAt(0).cursorToX(m_cursor - m_first + m_preeditCursor));
    const int cursorWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    // Slightly larger than the cursor itself: for a cursor one pixel wide this is 5 pixels,
    // beginning one to its left.
    return QRect(line.x() + x - m_shift - 1, line.y(), cursorWidth + 4, line.height());
}

QRect ComposeField::characterRect(int position) const
{
    const int size = int(m_text.size());
    if (position < 0 || position >= size)
        return {};
    scrollToCursor();
    if (position < m_first)
        return {};
    const int end = startOfChar(m_text, qMin(size, position + 8));
    // 1024 characters from the first shown one; giving up there spares a layout of everything in
    // between.
    if (position - m_first > 4 * kFirstReach)
        return {}; // far past the view
    const auto layout = layoutOf(m_first, end);
    const QTextLine line = layout->lineAt(0);
    const int left = qRound(line.cursorToX(position - m_first)) - m_shift;
    const int right = qRound(line.cursorToX(layout->nextCursorPosition(position - m_first))) - m_shift;
    const QRect area = lineRect();
    // In right-to-left text the next stop lies to the left, so the smaller x is taken as the left
    // edge and the width is made positive.
    const QRect r(area.x() + qMin(left, right), area.y(), qAbs(right - left), area.height());
    return r.intersects(area) ? r : QRect();
}

// Run after each change and focus change, so the cursor is lit right after a key press instead of
// being caught in its dark half. The timer id is set to 0 whenever no timer runs.
void ComposeField::restartBlink()
{
    if (m_blinkTimer) {
        killTimer(m_blinkTimer);
        m_blinkTimer = 0;
    }
    if (!hasFocus()) {
        m_cursorOn = false;
        return;
    }
    m_cursorOn = true;
    // The flash time covers one on and one off phase, so 1000 ms toggles every 500. Below 2 no
    // timer starts and the cursor stays lit, which is how a system setting of no blinking comes
    // out.
    const int period = QGuiApplication::styleHints()->cursorFlashTime();
    if (period >= 2)
        m_blinkTimer = startTimer(period / 2);
}

void ComposeField::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == m_blinkTimer) {
        m_cursorOn = !m_cursorOn;
        update();
        return;
    }
    QWidget::timerEvent(e);
}

void ComposeField::setPlaceholderText(const QString &text)
{
    if (text == m_placeholder)
        return;
    m_placeholder = text;
    // The placeholder shows in an empty field alone, so otherwise there is nothing to repaint.
    if (m_text.isEmpty())
        update();
}

void ComposeField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QStyleOptionFrame panel = panelOption();
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &p, this);
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    // The layout starts m_shift pixels left of the line and may run past its right edge; the clip
    // keeps both overhangs off the frame.
    p.setClipRect(r);

    scrollToCursor();
    const QRect line = lineRect();
    const int size = int(m_text.size());
    // Only what shows, and a little more for glyphs that reach back.
    std::unique_ptr<QTextLayout> layout;
    int end = m_first;
    for (int reach = kFirstReach;; reach *= 2) {
        end = startOfChar(m_text, int(qMin<qint64>(size, qint64(m_first) + reach)));
        layout = layoutOf(m_first, end, true);
        // Stops as soon as the piece covers the visible width and 8 pixels more, so painting costs
        // the same for a long text as for a short one.
        if (end >= size || layout->lineAt(0).naturalTextWidth() > m_shift + line.width() + 8)
            break;
    }
    const QFontMetrics fm = fontMetrics();
    // A fallback font can make the layout's ascent larger than the field font's. The difference
    // moves the layout up, so the baseline stays put: 15 against 12 gives 3 pixels.
    const QPoint topLeft = line.topLeft() - QPoint(m_shift, qRound(layout->lineAt(0).ascent()) - fm.ascent());
    const QPalette pal = palette();
    p.setPen(pal.text().color());
    QList<QTextLayout::FormatRange> selections;
    if (hasSelectedText()) {
        const int from = qMax(selectionStart(), m_first), to = qMin(selectionEnd(), end);
        if (from < to) {
            const int preedit = !m_preedit.isEmpty() && m_cursor >= m_first && m_cursor <= end ? int(m_preedit.size()) : 0;
            // From a text position to one in the layout, which also holds the pending input method
            // text. With m_first 10, the cursor at 14 and 3 pending characters, position 14 maps
            // to 4 and position 16 to 9.
            auto shown = [&](int at) { return at - m_first + (at > m_cursor ? preedit : 0); };
            QTextLayout::FormatRange o;
            o.start = shown(from);
            o.length = shown(to) - o.start;
            o.format.setBackground(pal.brush(QPalette::Highlight));
            o.format.setForeground(pal.brush(QPalette::HighlightedText));
            selections.append(o);
        }
    }
    if (m_text.isEmpty() && m_preedit.isEmpty() && !m_placeholder.isEmpty()) {
        p.setPen(pal.placeholderText().color());
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(m_placeholder, Qt::ElideRight, line.width()));
        p.setPen(pal.text().color());
    }
    layout->draw(&p, topLeft, selections, r);
    // During a drag a cursor at the drop place is drawn instead of the blinking one. m_dropAt is
    // -1 when there is no drag, which is below any m_first.
    if (m_dropAt >= m_first && m_dropAt <= end)
        layout->drawCursor(&p, topLeft, m_dropAt - m_first, style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel, this));
    else if (m_cursorOn && hasFocus() && m_cursor >= m_first && m_cursor <= end)
        layout->drawCursor(&p, topLeft, m_cursor - m_first + m_preeditCursor,
                           style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel, this));
}

bool ComposeField::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        // Editing keys belong to the field, not to the window's shortcuts.
        auto *ke = static_cast<QKeyEvent *>(e);
        using K = QKeySequence;
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press instead
        // of looking for a shortcut. The keys listed here are those keyPressEvent handles, so a
        // key added there belongs here too.
        static const K::StandardKey editing[] = {K::Undo, K::Redo, K::Copy, K::Paste, K::Cut, K::SelectAll,
            K::MoveToNextChar, K::MoveToPreviousChar, K::MoveToNextWord, K::MoveToPreviousWord, K::MoveToStartOfLine,
            K::MoveToEndOfLine, K::MoveToStartOfBlock, K::MoveToEndOfBlock, K::MoveToStartOfDocument,
            K::MoveToEndOfDocument, K::SelectNextChar, K::SelectPreviousChar, K::SelectNextWord, K::SelectPreviousWord,
            K::SelectStartOfLine, K::SelectEndOfLine, K::SelectStartOfBlock, K::SelectEndOfBlock,
            K::SelectStartOfDocument, K::SelectEndOfDocument, K::Delete, K::Backspace, K::DeleteStartOfWord,
            K::DeleteEndOfWord, K::DeleteEndOfLine, K::DeleteCompleteLine};
        for (K::StandardKey key : editing) {
            if (ke->matches(key)) {
                ke->accept();
                return true;
            }
        }
        // Typing is ours only without Alt, Ctrl or Meta, as a line edit has it: X gives Alt+1 the
        // text "1", and that belongs to the window's shortcuts. AltGr comes as no modifier or as
        // group switch, or as Ctrl+Alt on some systems: with no shortcut of that name it still
        // types, in keyPressEvent.
        const QString t = ke->text();
        const Qt::KeyboardModifiers typing = Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier;
        if (!t.isEmpty() && t.front().isPrint() && !(ke->modifiers() & ~typing)) {
            ke->accept();
            return true;
        }
    }
    return QWidget::event(e);
}

void ComposeField::keyPressEvent(QKeyEvent *e)
{
    using K = QKeySequence;
    struct Move {
        K::StandardKey key;
        bool mark;
        int (*where)(const ComposeField &);
    };
    auto start = [](const ComposeField &) { return 0; };
    auto end = [](const ComposeField &f) { return int(f.m_text.size()); };
    // Without marking, a selection collapses to the edge in the direction of the key and the
    // cursor goes no further: Right with 3 to 7 selected lands on 7. The marking variants go on
    // from the cursor itself.
    auto nextChar = [](const ComposeField &f) {
        return f.hasSelectedText() ? f.selectionEnd() : f.nextStop(f.m_cursor, QTextLayout::SkipCharacters);
    };
    auto previousChar = [](const ComposeField &f) {
        return f.hasSelectedText() ? f.selectionStart() : f.previousStop(f.m_cursor, QTextLayout::SkipCharacters);
    };
    auto nextCharMark = [](const ComposeField &f) { return f.nextStop(f.m_cursor, QTextLayout::SkipCharacters); };
    auto previousCharMark = [](const ComposeField &f) { return f.previousStop(f.m_cursor, QTextLayout::SkipCharacters); };
    auto nextWord = [](const ComposeField &f) { return f.nextStop(f.m_cursor, QTextLayout::SkipWords); };
    auto previousWord = [](const ComposeField &f) { return f.previousStop(f.m_cursor, QTextLayout::SkipWords); };
    const Move moves[] = {
        {K::MoveToNextChar, false, nextChar}, {K::MoveToPreviousChar, false, previousChar},
        {K::SelectNextChar, true, nextCharMark}, {K::SelectPreviousChar, true, previousCharMark},
        {K::MoveToNextWord, false, nextWord}, {K::MoveToPreviousWord, false, previousWord},
        {K::SelectNextWord, true, nextWord}, {K::SelectPreviousWord, true, previousWord},
        {K::MoveToStartOfLine, false, start}, {K::MoveToStartOfBlock, false, start},
        {K::MoveToStartOfDocument, false, start}, {K::MoveToEndOfLine, false, end}, {K::MoveToEndOfBlock, false, end},
        {K::MoveToEndOfDocument, false, end}, {K::SelectStartOfLine, true, start}, {K::SelectStartOfBlock, true, start},
        {K::SelectStartOfDocument, true, start}, {K::SelectEndOfLine, true, end}, {K::SelectEndOfBlock, true, end},
        {K::SelectEndOfDocument, true, end},
    };
    // Plain Up and Down, also from the keypad, walk through m_sent. If it has nothing to offer the
    // text stays. Otherwise setText puts the cursor at the end and drops the undo history.
    if ((e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) && !(e->modifiers() & ~Qt::KeypadModifier)) {
        if (const std::optional<QString> text = e->key() == Qt::Key_Up ? m_sent.older(m_text) : m_sent.newer())
            setText(*text);
        return;
    }
    for (const Move &m : moves) {
        if (e->matches(m.key)) {
            separate();
            moveCursor(m.where(*this), m.mark);
            return;
        }
    }

    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
        e->ignore(); // for the window, as a line edit leaves them
        return;
    }
    if (e->matches(K::Undo)) {
        undo();
    } else if (e->matches(K::Redo)) {
        redo();
    } else if (e->matches(K::SelectAll)) {
        selectAll();
    } else if (e->matches(K::Copy)) {
        copy();
    } else if (e->matches(K::Paste)) {
        paste();
    } else if (e->matches(K::Cut)) {
        cut();
    } else if (e->matches(K::DeleteEndOfLine)) {
        // Deleting to the end goes through cut, so the text lands on the clipboard. At the end of
        // the text nothing gets selected, and cut leaves the clipboard alone.
        setSelection(m_cursor, int(m_text.size()) - m_cursor);
        cut();
    } else if (e->matches(K::DeleteCompleteLine)) {
        selectAll();
        cut();
    } else if (e->matches(K::DeleteStartOfWord)) {
        // A selection is removed in place of the word, not together with it. Kind::Other makes
        // each word deletion an undo step of its own, unlike single characters.
        if (hasSelectedText())
            removeSelection(Kind::Other);
        else
            edit(previousStop(m_cursor, QTextLayout::SkipWords), m_cursor, QString(), Kind::Other);
        separate();
    } else if (e->matches(K::DeleteEndOfWord)) {
        if (hasSelectedText())
            removeSelection(Kind::Other);
        else
            edit(m_cursor, nextStop(m_cursor, QTextLayout::SkipWords), QString(), Kind::Other);
        separate();
    } else if (e->matches(K::Delete)) {
        // Takes the whole character up to the next cursor stop, while Backspace takes a single
        // code point. With a letter and a combining accent, Delete before them removes both and
        // Backspace after them just the accent. At the end of the text the range is empty and edit
        // does nothing.
        if (hasSelectedText())
            removeSelection(Kind::Other);
        else
            edit(m_cursor, nextStop(m_cursor, QTextLayout::SkipCharacters), QString(), Kind::Delete);
    } else if (e->matches(K::Backspace) || (e->key() == Qt::Key_Backspace && !(e->modifiers() & Qt::ControlModifier))) {
        if (hasSelectedText()) {
            removeSelection(Kind::Other);
        } else if (m_cursor > 0) {
            // One character back, a surrogate pair whole, as a line edit does.
            int from = m_cursor - 1;
            if (from > 0 && m_text[from].isLowSurrogate() && m_text[from - 1].isHighSurrogate())
                --from;
            edit(from, m_cursor, QString(), Kind::Backspace);
        }
    } else {
        // Typed text, by the line edit's rule of what counts as input.
        const QString t = e->text();
        const QChar c = t.isEmpty() ? QChar() : t.front();
        const Qt::KeyboardModifiers mods = e->modifiers();
        // Text that comes with Ctrl or Ctrl+Shift is a command and not typing. Ctrl+Alt does not
        // count here, since some systems report AltGr that way. Format characters, such as a
        // zero-width joiner, pass with any modifiers.
        const bool ctrlOnly = mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier);
        const bool acceptable = !t.isEmpty()
            && (c.category() == QChar::Other_Format
                || (!ctrlOnly
                    && (c.isPrint() || c.category() == QChar::Other_PrivateUse
                        || (c.isHighSurrogate() && t.size() > 1 && t[1].isLowSurrogate()))));
        if (!acceptable) {
            // Left unaccepted, the key goes on to the parent widget.
            e->ignore();
            return;
        }
        if (hasSelectedText()) {
            separate();
            // Recorded as Typing although it also removes text, so the letters typed next join
            // this step and one undo brings the replaced selection back.
            edit(selectionStart(), selectionEnd(), t, Kind::Typing);
        } else {
            edit(m_cursor, m_cursor, t, Kind::Typing);
        }
    }
    e->accept();
}

void ComposeField::inputMethodEvent(QInputMethodEvent *e)
{
    const QString commit = e->commitString();
    // The text changes if something is committed, if characters are to be replaced, or if
    // composing begins over a selection. In the last case the commit string is empty and the edit
    // just removes the selection.
    if (!commit.isEmpty() || e->replacementLength() > 0 || (hasSelectedText() && !e->preeditString().isEmpty())) {
        int from = hasSelectedText() ? selectionStart() : m_cursor;
        int to = hasSelectedText() ? selectionEnd() : m_cursor;
        if (e->replacementLength() > 0 || e->replacementStart() != 0) {
            // The replacement is counted from the cursor and takes precedence over the selection:
            // at cursor 10, start -2 and length 2 replace positions 8 to 10.
            from = qBound(0, m_cursor + e->replacementStart(), int(m_text.size()));
            to = qBound(from, from + e->replacementLength(), int(m_text.size()));
        }
        separate();
        edit(from, to, commit, Kind::Other);
        separate();
    }
    // Pending text is kept outside m_text and enters the display through layoutOf, so neither the
    // history nor textChanged sees it before it is committed. It is set after the edit above
    // because it belongs at the cursor the edit leaves.
    m_preedit = e->preeditString();
    m_preeditCursor = int(m_preedit.size());
    m_preeditFormats.clear();
    for (const QInputMethodEvent::Attribute &a : e->attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
            // Replaces the default set above, which is the end of the pending text.
            m_preeditCursor = a.start;
        } else if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat f = a.value.value<QTextFormat>().toCharFormat();
            if (f.isValid())
                m_preeditFormats.append({a.start, a.length, f});
        } else if (a.type == QInputMethodEvent::Selection && m_preedit.isEmpty()) {
            setSelection(a.start, a.length);
        }
    }
    update();
    updateMicroFocus();
}

QVariant ComposeField::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The text around the cursor only: an input method needs the neighbourhood, not a megabyte.
    const int from = startOfChar(m_text, qMax(0, qMin(m_cursor, m_anchor) - 1024));
    const int to = startOfChar(m_text, qMin(int(m_text.size()), qMax(m_cursor, m_anchor) + 1024));
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: return cursorRect();
    case Qt::ImAnchorRectangle: return cursorRect();
    case Qt::ImFont: return font();
    case Qt::ImCursorPosition: return m_cursor - from;
    case Qt::ImAnchorPosition: return m_anchor - from;
    case Qt::ImSurroundingText: return m_text.mid(from, to - from);
    case Qt::ImCurrentSelection: return selectedText();
    case Qt::ImMaximumTextLength: return QVariant();
    case Qt::ImAbsolutePosition: return m_cursor;
    case Qt::ImTextBeforeCursor: return m_text.mid(from, m_cursor - from);
    case Qt::ImTextAfterCursor: return m_text.mid(m_cursor, to - m_cursor);
    case Qt::ImHints: return int(inputMethodHints());
    case Qt::ImReadOnly: return false;
    default: return QWidget::inputMethodQuery(query);
    }
}

void ComposeField::mousePressEvent(QMouseEvent *e)
{
    const QPoint at = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        separate();
        // A third click soon after a double click selects everything.
        if (m_lastDoubleClick >= 0 && QDateTime::currentMSecsSinceEpoch() - m_lastDoubleClick < QApplication::doubleClickInterval()
            && (at - m_doubleClickAt).manhattanLength() < QApplication::startDragDistance()) {
            // Forgetting the double click makes a fourth click an ordinary one again.
            m_lastDoubleClick = -1;
            selectAll();
            return;
        }
        // With Shift the anchor stays, so the click extends the selection to the pointer.
        moveCursor(xToPosition(at.x()), e->modifiers() & Qt::ShiftModifier);
        m_selecting = true;
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void ComposeField::mouseMoveEvent(QMouseEvent *e)
{
    // Tests the button as well as the flag, so a release that went elsewhere does not leave the
    // pointer selecting.
    if (m_selecting && (e->buttons() & Qt::LeftButton)) {
        moveCursor(xToPosition(e->position().toPoint().x()), true);
        e->accept();
        return;
    }
    QWidget::mouseMoveEvent(e);
}

void ComposeField::mouseReleaseEvent(QMouseEvent *e)
{
#ifndef QT_NO_CLIPBOARD
    QClipboard *clipboard = QGuiApplication::clipboard();
    // On systems with a separate mouse selection, such as X11, selected text is offered there as
    // soon as the button is released.
    if (e->button() == Qt::LeftButton && hasSelectedText() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
    if (e->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
        // The selection is given up and the cursor moved before inserting, because insert would
        // write over a selection instead of adding text at the pointer.
        deselect();
        moveCursor(xToPosition(e->position().toPoint().x()), false);
        insert(clipboard->text(QClipboard::Selection));
        e->accept();
        return;
    }
#endif
    if (e->button() == Qt::LeftButton)
        m_selecting = false;
    QWidget::mouseReleaseEvent(e);
}

void ComposeField::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(e);
        return;
    }
    // The word at the pointer, as a line edit picks it: from the word start at or before the
    // next character to the next word start, less the spaces past the pointer.
    const int at = xToPosition(e->position().toPoint().x());
    // One past the pointer, so a click just before a word finds that word and not the one before.
    // In "one two" position 4 searches back from 5 and finds 4. Position 1 finds 0, the next word
    // start is 4, and trimming the space leaves 0 to 3.
    const int from = previousStop(qMin(at + 1, int(m_text.size())), QTextLayout::SkipWords);
    int to = nextStop(from, QTextLayout::SkipWords);
    while (to > at && to > 0 && m_text[to - 1].isSpace())
        --to;
    setSelection(from, to - from);
    // Time and place are noted for mousePressEvent, which takes a press close to both as a third
    // click.
    m_lastDoubleClick = QDateTime::currentMSecsSinceEpoch();
    m_doubleClickAt = e->position().toPoint();
    m_selecting = false;
}

void ComposeField::focusInEvent(QFocusEvent *e)
{
    // As a line edit: reached by the keyboard, the whole text is selected.
    if ((e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason
         || e->reason() == Qt::ShortcutFocusReason)
        && !hasSelectedText())
        selectAll();
    restartBlink();
    update();
    QWidget::focusInEvent(e);
}

void ComposeField::focusOutEvent(QFocusEvent *e)
{
    separate();
    // Switching windows or opening a popup keeps the selection; the context menu is such a popup,
    // and its Cut and Copy need it.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason)
        deselect();
    restartBlink();
    update();
    QWidget::focusOutEvent(e);
}

#ifndef QT_NO_CONTEXTMENU
QMenu *ComposeField::createStandardContextMenu()
{
    // The line edit's menu, in its own words (and so in its translations).
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    // An icon is set just when the desktop's theme has one, so a missing name leaves the entry
    // without an empty image.
    auto add = [&](const QString &label, bool enabled, const char *icon, auto slot) {
        QAction *a = menu->addAction(label);
        a->setEnabled(enabled);
        const QIcon themed = QIcon::fromTheme(QLatin1String(icon));
        if (!themed.isNull())
            a->setIcon(themed);
        connect(a, &QAction::triggered, this, slot);
    };
    // Whether an entry is enabled is settled while the menu is built, so contextMenuEvent builds a
    // new one each time.
    add(withShortcut(QLineEdit::tr("&Undo"), QKeySequence::Undo), isUndoAvailable(), "edit-undo", [this] { undo(); });
    add(withShortcut(QLineEdit::tr("&Redo"), QKeySequence::Redo), isRedoAvailable(), "edit-redo", [this] { redo(); });
    menu->addSeparator();
#ifndef QT_NO_CLIPBOARD
    add(withShortcut(QLineEdit::tr("Cu&t"), QKeySequence::Cut), hasSelectedText(), "edit-cut", [this] { cut(); });
    add(withShortcut(QLineEdit::tr("&Copy"), QKeySequence::Copy), hasSelectedText(), "edit-copy", [this] { copy(); });
    add(withShortcut(QLineEdit::tr("&Paste"), QKeySequence::Paste), !QGuiApplication::clipboard()->text().isEmpty(),
        "edit-paste", [this] { paste(); });
#endif
    // Removes the selection without touching the clipboard, in contrast to Cut.
    add(QLineEdit::tr("Delete"), hasSelectedText(), "edit-delete", [this] {
        separate();
        removeSelection(Kind::Other);
    });
    menu->addSeparator();
    add(withShortcut(QLineEdit::tr("Select All"), QKeySequence::SelectAll),
        !m_text.isEmpty() && selectedText().size() != m_text.size(), "edit-select-all", [this] { selectAll(); });
    return menu;
}

void ComposeField::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu *menu = createStandardContextMenu();
    // popup returns while the menu is still open, so the menu has to free itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}
#endif

#if QT_CONFIG(draganddrop)
void ComposeField::dragEnterEvent(QDragEnterEvent *e) { dragMoveEvent(e); }

void ComposeField::dragMoveEvent(QDragMoveEvent *e)
{
    // As a line edit: plain text drops where the pointer is, the cursor shows the place.
    if (!e->mimeData()->hasFormat(QStringLiteral("text/plain"))) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    // Just the drop cursor moves; the real cursor and the selection stay, so a drag that leaves
    // again has changed nothing.
    m_dropAt = xToPosition(e->position().toPoint().x());
    update();
}

void ComposeField::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dropAt = -1;
    update();
}

void ComposeField::dropEvent(QDropEvent *e)
{
    const QString dropped = e->mimeData()->text();
    m_dropAt = -1;
    if (dropped.isNull()) {
        e->ignore();
        update();
        return;
    }
    e->acceptProposedAction();
    // The selection goes first, so the dropped text is added at the pointer and does not replace
    // it.
    deselect();
    moveCursor(xToPosition(e->position().toPoint().x()), false);
    insert(dropped);
}
#endif

void ComposeField::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange || e->type() == QEvent::LayoutDirectionChange) {
        // m_shift is in pixels of the old font and layout. The view starts over, and the next
        // scrollToCursor brings the cursor back into it.
        m_first = m_shift = 0;
        update();
    } else if (e->type() == QEvent::ActivationChange && !palette().isEqual(QPalette::Active, QPalette::Inactive)) {
        update();
    }
    QWidget::changeEvent(e);
}

QSize ComposeField::sizeHint() const
{
    ensurePolished();
    const QFontMetrics fm(font());
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // The height has a lower bound from the icon size, so a small font does not make the field
    // lower than its neighbours: a font 17 high with icons of 16 gives max(17, 14) + 2 = 19. The
    // style adds its frame to this below.
    const int h = qMax(fm.height(), qMax(14, iconSize - 2)) + 2 * kVerticalMargin;
    const int w = fm.horizontalAdvance(QLatin1Char('x')) * 17 + 2 * kHorizontalMargin;
    QStyleOptionFrame opt;
    opt.initFrom(this);
    opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, this);
    opt.state |= QStyle::State_Sunken;
    return style()->sizeFromContents(QStyle::CT_LineEdit, &opt, QSize(w, h), this);
}

QSize ComposeField::minimumSizeHint() const
{
    ensurePolished();
    const QFontMetrics fm = fontMetrics();
    const int h = fm.height() + qMax(2 * kVerticalMargin, fm.leading());
    // Room for one character of the widest kind; with less, nothing typed could be seen whole.
    const int w = fm.maxWidth();
    QStyleOptionFrame opt;
    opt.initFrom(this);
    opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, this);
    opt.state |= QStyle::State_Sunken;
    return style()->sizeFromContents(QStyle::CT_LineEdit, &opt, QSize(w, h), this);
}
