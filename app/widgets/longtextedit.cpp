/*
 * Edits and draws one line of text that may be very long: m_model holds the text, cursor and
 * history, and m_line lays out the part that shows. Keys, mouse, input method, clipboard, drops
 * and menu come down to a few methods such as edit(), moveCursor() and setSelection(). These note
 * the old cursor and selection, change the model, then call changed(), which repaints and emits
 * the signals. A change made to the model's text directly would leave the screen and the listeners
 * behind.
 */
#include "longtextedit.h"
#include "accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>

namespace {

// The line edit's own margins around its text, so both look alike.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

QString withShortcut(const QString &label, QKeySequence::StandardKey key)
{
    if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
        return label;
    // The shortcut goes after a tab as text only, which a menu shows in its own column; the action
    // gets no key of its own, so the keys still arrive in keyPressEvent().
    return label + QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
}

} // namespace

LongTextEdit::LongTextEdit(QWidget *parent) : QWidget(parent), m_line(m_model, *this)
{
    describeEditsToScreenReaders();
    // As a line edit sets itself up.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
    setBackgroundRole(QPalette::Base);
    // Keys typed faster than they are handled may come joined in one event, so its text() can hold
    // several characters.
    setAttribute(Qt::WA_KeyCompression);
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_MacShowFocusRect);
#ifndef QT_NO_CURSOR
    setCursor(Qt::IBeamCursor);
#endif
}

LongTextEdit::~LongTextEdit() = default;

void LongTextEdit::setText(const QString &text)
{
    const int oldCursor = m_model.cursor();
    const bool hadSelection = hasSelectedText();
    // Kept for the comparison and the screen reader; the copy shares its characters, so a long
    // text is not duplicated here.
    const QString old = m_model.text();
    m_model.setText(text);
    m_line.reset();
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent ev(this, 0, old, m_model.text());
        QAccessible::updateAccessibility(&ev);
    }
    // The same text set again emits no textChanged, though the cursor has gone to the end and the
    // history is dropped.
    changed(oldCursor, hadSelection, old != m_model.text());
}

// An ordinary edit over the whole text, so undo() can bring it back, which it cannot after
// setText().
void LongTextEdit::clear()
{
    m_model.separate();
    edit(0, int(m_model.text().size()), QString(), Kind::Other);
    m_model.separate();
}

void LongTextEdit::insert(const QString &text)
{
    m_model.separate();
    const int cursor = m_model.cursor();
    // With nothing selected both ends are the cursor, so the text goes in there and nothing is
    // removed.
    edit(selectionStart() >= 0 ? selectionStart() : cursor, selectionEnd() >= 0 ? selectionEnd() : cursor, text,
         Kind::Other);
    m_model.separate();
}

void LongTextEdit::setCursorPosition(int position)
{
    m_model.separate();
    moveCursor(position, false);
}

void LongTextEdit::setSelection(int start, int length)
{
    const int oldCursor = m_model.cursor();
    const bool hadSelection = hasSelectedText();
    m_model.setSelection(start, length);
    changed(oldCursor, hadSelection, false);
}

void LongTextEdit::selectAll() { setSelection(0, int(m_model.text().size())); }

void LongTextEdit::deselect()
{
    // The cursor stays where it is, so only the selection is reported as changed.
    if (m_model.deselect())
        changed(m_model.cursor(), true, false);
}

// The way every edit takes except setText(), undo() and redo(). The old cursor and selection are
// noted first because changed() can compare only with what it is given.
void LongTextEdit::edit(int from, int to, const QString &with, Kind kind)
{
    const int oldCursor = m_model.cursor();
    const bool hadSelection = hasSelectedText();
    const std::optional<EditModel::Change> change = m_model.replace(from, to, with, kind);
    if (change && QAccessible::isActive()) {
        // A replacement is told as a removal and then an insertion at the same place: ab replaced
        // by x at 4 is ab gone from 4, then x put in at 4.
        if (!change->removed.isEmpty()) {
            QAccessibleTextRemoveEvent ev(this, change->at, change->removed);
            QAccessible::updateAccessibility(&ev);
        }
        if (!change->inserted.isEmpty()) {
            QAccessibleTextInsertEvent ev(this, change->at, change->inserted);
            QAccessible::updateAccessibility(&ev);
        }
    }
    changed(oldCursor, hadSelection, change.has_value());
}

void LongTextEdit::undo()
{
    const int oldCursor = m_model.cursor();
    const bool hadSelection = hasSelectedText();
    if (m_model.undo())
        changed(oldCursor, hadSelection, true);
}

void LongTextEdit::redo()
{
    const int oldCursor = m_model.cursor();
    const bool hadSelection = hasSelectedText();
    if (m_model.redo())
        changed(oldCursor, hadSelection, true);
}

void LongTextEdit::removeSelection(Kind kind)
{
    if (hasSelectedText())
        edit(selectionStart(), selectionEnd(), QString(), kind);
}

void LongTextEdit::cut()
{
    if (!hasSelectedText())
        return;
    copy();
    m_model.separate();
    removeSelection(Kind::Other);
}

void LongTextEdit::copy() const
{
#ifndef QT_NO_CLIPBOARD
    if (hasSelectedText())
        QGuiApplication::clipboard()->setText(selectedText());
#endif
}

void LongTextEdit::paste()
{
#ifndef QT_NO_CLIPBOARD
    const QString pasted = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    // An empty clipboard still removes the selection, since insert() puts an empty text in its
    // place.
    if (!pasted.isEmpty() || hasSelectedText())
        insert(pasted);
#endif
}

void LongTextEdit::moveCursor(int position, bool mark)
{
    const int oldCursor = m_model.cursor();
    const bool hadSelection = hasSelectedText();
    m_model.moveCursor(position, mark);
    changed(oldCursor, hadSelection, false);
}

// Called after the model has changed, with how things stood before. Signals go out in a fixed
// order: text, cursor, selection.
void LongTextEdit::changed(int oldCursor, bool selectionWas, bool textChanged)
{
    restartBlink();
    update();
    updateMicroFocus();
    // Taken before textChanged goes out, so a slot that moves the cursor does not alter what this
    // call reports.
    const int cursor = m_model.cursor();
    if (textChanged)
        emit this->textChanged(m_model.text());
    if (oldCursor != cursor) {
        if (QAccessible::isActive()) {
            QAccessibleTextCursorEvent ev(this, cursor);
            QAccessible::updateAccessibility(&ev);
        }
        emit cursorPositionChanged(oldCursor, cursor);
    }
    // A selection just dropped counts as a change too; one that is still there is reported again
    // even if its ends are the same.
    if (selectionWas || hasSelectedText()) {
        if (QAccessible::isActive()) {
            QAccessibleTextSelectionEvent ev(this, qMax(selectionStart(), 0), qMax(selectionEnd(), 0));
            QAccessible::updateAccessibility(&ev);
        }
        emit selectionChanged();
    }
}

// The frame as a line edit's style draws it.
QStyleOptionFrame LongTextEdit::panelOption() const
{
    QStyleOptionFrame panel;
    panel.initFrom(this);
    panel.rect = contentsRect();
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    panel.features = QStyleOptionFrame::None;
    return panel;
}

QRect LongTextEdit::lineRect() const
{
    const QStyleOptionFrame panel = panelOption();
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const int height = fontMetrics().height();
    // Centred, with an odd pixel going above: a height of 15 in 20 gives (20 - 15 + 1) / 2 = 3
    // pixels above and 2 below. A width of 100 leaves 96 for the text.
    return QRect(r.x() + kHorizontalMargin, r.y() + (r.height() - height + 1) / 2, r.width() - 2 * kHorizontalMargin,
                 height);
}

int LongTextEdit::xToPosition(int x) const
{
    const QRect line = lineRect();
    return m_line.positionAt(x - line.x(), line.width());
}

QRect LongTextEdit::cursorRect() const
{
    const QRect line = lineRect();
    const int x = m_line.cursorX(line.width());
    const int cursorWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    // A little wider than the cursor: with the line at 5, the cursor at 40 and a width of 1, it
    // covers 5 pixels from 44.
    return QRect(line.x() + x - 1, line.y(), cursorWidth + 4, line.height());
}

QRect LongTextEdit::characterRect(int position) const
{
    const QRect area = lineRect();
    const auto span = m_line.characterSpan(position, area.width());
    if (!span)
        return {};
    const QRect r(area.x() + span->first, area.y(), span->second - span->first, area.height());
    return r.intersects(area) ? r : QRect();
}

// Starts the blink over with the cursor on, so it stays visible while keys come faster than it
// blinks; without focus it stops the timer and turns the cursor off.
void LongTextEdit::restartBlink()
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
    const int period = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers one showing and one hiding, so 1000 ms becomes a 500 ms timer; below 2
    // there is no timer and the cursor stays on.
    if (period >= 2)
        m_blinkTimer = startTimer(period / 2);
}

void LongTextEdit::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == m_blinkTimer) {
        m_cursorOn = !m_cursorOn;
        update();
        return;
    }
    QWidget::timerEvent(e);
}

void LongTextEdit::setPlaceholderText(const QString &text)
{
    if (text == m_placeholder)
        return;
    m_placeholder = text;
    if (m_model.text().isEmpty())
        update();
}

void LongTextEdit::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QStyleOptionFrame panel = panelOption();
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &p, this);
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    p.setClipRect(r);

    const QRect line = lineRect();
    // Only what shows, and a little more for glyphs that reach back.
    int end = 0;
    const std::unique_ptr<QTextLayout> layout = m_line.shownLayout(line.width(), 8, &end);
    const int first = m_line.first();
    const int cursor = m_model.cursor();
    const QString &preedit = m_line.preedit();
    const QFontMetrics fm = fontMetrics();
    // Text in a fallback font can make the laid-out line taller than this font. With ascents of 15
    // and 12 it is drawn 3 pixels higher, so the baseline stays 12 below the top of the line.
    const QPoint topLeft = line.topLeft() - QPoint(m_line.shift(), qRound(layout->lineAt(0).ascent()) - fm.ascent());
    const QPalette pal = palette();
    p.setPen(pal.text().color());
    QList<QTextLayout::FormatRange> selections;
    if (hasSelectedText()) {
        // Cut to the laid-out part: a selection of 100 to 5000 with 1000 to 1200 laid out becomes
        // 1000 to 1200, formatted from 0 for 200.
        const int from = qMax(selectionStart(), first), to = qMin(selectionEnd(), end);
        if (from < to) {
            // The layout holds the preedit text at the cursor, which the model does not. Positions
            // after the cursor move on by its length: with first 1000, cursor 1010 and 3 preedit
            // characters, 1015 is at 18 in the layout.
            const int pending = !preedit.isEmpty() && cursor >= first && cursor <= end ? int(preedit.size()) : 0;
            auto shown = [&](int at) { return at - first + (at > cursor ? pending : 0); };
            QTextLayout::FormatRange o;
            o.start = shown(from);
            o.length = shown(to) - o.start;
            o.format.setBackground(pal.brush(QPalette::Highlight));
            o.format.setForeground(pal.brush(QPalette::HighlightedText));
            selections.append(o);
        }
    }
    if (m_model.text().isEmpty() && preedit.isEmpty() && !m_placeholder.isEmpty()) {
        p.setPen(pal.placeholderText().color());
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(m_placeholder, Qt::ElideRight, line.width()));
        p.setPen(pal.text().color());
    }
    layout->draw(&p, topLeft, selections, r);
    // During a drag the drop place is shown instead of the cursor, focus or not; m_dropAt is -1
    // once the drag leaves or drops.
    if (m_dropAt >= first && m_dropAt <= end)
        layout->drawCursor(&p, topLeft, m_dropAt - first, style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel, this));
    else if (m_cursorOn && hasFocus() && cursor >= first && cursor <= end)
        layout->drawCursor(&p, topLeft, cursor - first + m_line.preeditCursor(),
                           style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel, this));
}

bool LongTextEdit::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        // Editing keys belong to the field, not to the window's shortcuts.
        auto *ke = static_cast<QKeyEvent *>(e);
        using K = QKeySequence;
        static const K::StandardKey editing[] = {K::Undo, K::Redo, K::Copy, K::Paste, K::Cut, K::SelectAll,
            K::MoveToNextChar, K::MoveToPreviousChar, K::MoveToNextWord, K::MoveToPreviousWord, K::MoveToStartOfLine,
            K::MoveToEndOfLine, K::MoveToStartOfBlock, K::MoveToEndOfBlock, K::MoveToStartOfDocument,
            K::MoveToEndOfDocument, K::SelectNextChar, K::SelectPreviousChar, K::SelectNextWord, K::SelectPreviousWord,
            K::SelectStartOfLine, K::SelectEndOfLine, K::SelectStartOfBlock, K::SelectEndOfBlock,
            K::SelectStartOfDocument, K::SelectEndOfDocument, K::Delete, K::Backspace, K::DeleteStartOfWord,
            K::DeleteEndOfWord, K::DeleteEndOfLine, K::DeleteCompleteLine};
        for (K::StandardKey key : editing) {
            if (ke->matches(key)) {
                // Accepting the override makes Qt send the key here as an ordinary press instead
                // of firing a shortcut.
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

// Tries the moves first, then editing commands, then typed text. A key handled by an early return
// counts as accepted, since key events start out so; ignore() passes a key on to the parent.
void LongTextEdit::keyPressEvent(QKeyEvent *e)
{
    using K = QKeySequence;
    using Mode = QTextLayout::CursorMode;
    struct Move {
        K::StandardKey key;
        bool mark;
        int (*where)(const LongTextEdit &);
    };
    auto start = [](const LongTextEdit &) { return 0; };
    auto end = [](const LongTextEdit &f) { return int(f.m_model.text().size()); };
    auto nextChar = [](const LongTextEdit &f) {
        // Without Shift a selection collapses to its edge: with 2 to 5 selected, the
        // next-character key goes to 5 and the previous-character key to 2, wherever the cursor
        // is.
        return f.hasSelectedText() ? f.selectionEnd() : f.m_line.nextStop(f.m_model.cursor(), Mode::SkipCharacters);
    };
    auto previousChar = [](const LongTextEdit &f) {
        return f.hasSelectedText() ? f.selectionStart() : f.m_line.previousStop(f.m_model.cursor(), Mode::SkipCharacters);
    };
    auto nextCharMark = [](const LongTextEdit &f) { return f.m_line.nextStop(f.m_model.cursor(), Mode::SkipCharacters); };
    auto previousCharMark = [](const LongTextEdit &f) {
        return f.m_line.previousStop(f.m_model.cursor(), Mode::SkipCharacters);
    };
    auto nextWord = [](const LongTextEdit &f) { return f.m_line.nextStop(f.m_model.cursor(), Mode::SkipWords); };
    auto previousWord = [](const LongTextEdit &f) { return f.m_line.previousStop(f.m_model.cursor(), Mode::SkipWords); };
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
    // One line: there is nothing above or below to go to.
    if ((e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) && !(e->modifiers() & ~Qt::KeypadModifier))
        return;
    for (const Move &m : moves) {
        if (e->matches(m.key)) {
            // A move that goes nowhere, such as one to the end from the end, still ends the run of
            // typing; the model's moveCursor() would not do that.
            m_model.separate();
            moveCursor(m.where(*this), m.mark);
            return;
        }
    }

    const QString &text = m_model.text();
    const int cursor = m_model.cursor();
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
        // What is removed goes to the clipboard, and any earlier selection is given up. At the end
        // of the text the length is 0 and cut() does nothing.
        setSelection(cursor, int(text.size()) - cursor);
        cut();
    } else if (e->matches(K::DeleteCompleteLine)) {
        selectAll();
        cut();
    } else if (e->matches(K::DeleteStartOfWord)) {
        if (hasSelectedText())
            removeSelection(Kind::Other);
        else
            edit(m_line.previousStop(cursor, Mode::SkipWords), cursor, QString(), Kind::Other);
        // When there was no word to remove no step was recorded, so the run of typing has to be
        // ended here.
        m_model.separate();
    } else if (e->matches(K::DeleteEndOfWord)) {
        if (hasSelectedText())
            removeSelection(Kind::Other);
        else
            edit(cursor, m_line.nextStop(cursor, Mode::SkipWords), QString(), Kind::Other);
        m_model.separate();
    } else if (e->matches(K::Delete)) {
        // A selection goes as a step of its own; single characters are Kind::Delete and join while
        // the cursor stays put.
        if (hasSelectedText())
            removeSelection(Kind::Other);
        else
            edit(cursor, m_line.nextStop(cursor, Mode::SkipCharacters), QString(), Kind::Delete);
    } else if (e->matches(K::Backspace) || (e->key() == Qt::Key_Backspace && !(e->modifiers() & Qt::ControlModifier))) {
        if (hasSelectedText()) {
            removeSelection(Kind::Other);
        } else if (cursor > 0) {
            // One character back, a surrogate pair whole, as a line edit does.
            int from = cursor - 1;
            // With the cursor at 6 and a pair in 4 and 5, from goes from 5 to 4. A base letter
            // with a combining accent after it loses only the accent.
            if (from > 0 && text[from].isLowSurrogate() && text[from - 1].isHighSurrogate())
                --from;
            edit(from, cursor, QString(), Kind::Backspace);
        }
    } else {
        // Typed text, by the line edit's rule of what counts as input.
        const QString t = e->text();
        const QChar c = t.isEmpty() ? QChar() : t.front();
        const Qt::KeyboardModifiers mods = e->modifiers();
        const bool ctrlOnly = mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier);
        // Only the first character is looked at, plus the second for a surrogate pair. A tab is
        // neither printable nor a format character, so it is refused. Ctrl+Alt is not ctrlOnly, so
        // a printable character typed with both passes.
        const bool acceptable = !t.isEmpty()
            && (c.category() == QChar::Other_Format
                || (!ctrlOnly
                    && (c.isPrint() || c.category() == QChar::Other_PrivateUse
                        || (c.isHighSurrogate() && t.size() > 1 && t[1].isLowSurrogate()))));
        if (!acceptable) {
            e->ignore();
            return;
        }
        if (hasSelectedText()) {
            // Typing over a selection begins a new step, which the next keys join: abc selected
            // and xy typed is one step, and one undo brings abc back.
            m_model.separate();
            edit(selectionStart(), selectionEnd(), t, Kind::Typing);
        } else {
            edit(cursor, cursor, t, Kind::Typing);
        }
    }
    e->accept();
}

void LongTextEdit::inputMethodEvent(QInputMethodEvent *e)
{
    const QString commit = e->commitString();
    // A composition begun over a selection removes it at once, with an empty commit.
    if (!commit.isEmpty() || e->replacementLength() > 0 || (hasSelectedText() && !e->preeditString().isEmpty())) {
        const int cursor = m_model.cursor(), size = int(m_model.text().size());
        int from = hasSelectedText() ? selectionStart() : cursor;
        int to = hasSelectedText() ? selectionEnd() : cursor;
        if (e->replacementLength() > 0 || e->replacementStart() != 0) {
            // The replaced range counts from the cursor: cursor 10, start -3 and length 3 give 7
            // to 10. The limits keep a range past either end inside the text.
            from = qBound(0, cursor + e->replacementStart(), size);
            to = qBound(from, from + e->replacementLength(), size);
        }
        m_model.separate();
        edit(from, to, commit, Kind::Other);
        m_model.separate();
    }
    const QString preedit = e->preeditString();
    int preeditCursor = int(preedit.size());
    QList<QTextLayout::FormatRange> formats;
    for (const QInputMethodEvent::Attribute &a : e->attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
            preeditCursor = a.start;
        } else if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat f = a.value.value<QTextFormat>().toCharFormat();
            if (f.isValid())
                formats.append({a.start, a.length, f});
        }
    }
    // Text still being composed goes to the line only; the model and its undo history do not see
    // it before the commit.
    m_line.setPreedit(preedit, preeditCursor, formats);
    // A second pass, since the selection applies to the text with the commit already in it.
    for (const QInputMethodEvent::Attribute &a : e->attributes())
        if (a.type == QInputMethodEvent::Selection && preedit.isEmpty())
            setSelection(a.start, a.length);
    update();
    updateMicroFocus();
}

QVariant LongTextEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The text around the cursor only: an input method needs the neighbourhood, not a megabyte.
    const QString &text = m_model.text();
    const int cursor = m_model.cursor(), anchor = m_model.anchor();
    // Reaches 1024 units past the selection on each side and holds the selection whole: a cursor
    // at 5000 with no selection gives about 3976 to 6024.
    const int from = WindowedLine::startOfChar(text, qMax(0, qMin(cursor, anchor) - 1024));
    const int to = WindowedLine::startOfChar(text, qMin(int(text.size()), qMax(cursor, anchor) + 1024));
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: return cursorRect();
    case Qt::ImAnchorRectangle: return cursorRect();
    case Qt::ImFont: return font();
    // Counted from the start of the part handed out, so that it points into ImSurroundingText;
    // ImAbsolutePosition counts from the start of the text.
    case Qt::ImCursorPosition: return cursor - from;
    case Qt::ImAnchorPosition: return anchor - from;
    case Qt::ImSurroundingText: return text.mid(from, to - from);
    case Qt::ImCurrentSelection: return selectedText();
    case Qt::ImMaximumTextLength: return QVariant();
    case Qt::ImAbsolutePosition: return cursor;
    case Qt::ImTextBeforeCursor: return text.mid(from, cursor - from);
    case Qt::ImTextAfterCursor: return text.mid(cursor, to - cursor);
    case Qt::ImHints: return int(inputMethodHints());
    case Qt::ImReadOnly: return false;
    default: return QWidget::inputMethodQuery(query);
    }
}
void LongTextEdit::mousePressEvent(QMouseEvent *e)
{
    const QPoint at = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        m_model.separate();
        // A third click soon after a double click selects everything.
        if (m_lastDoubleClick >= 0 && QDateTime::currentMSecsSinceEpoch() - m_lastDoubleClick < QApplication::doubleClickInterval()
            && (at - m_doubleClickAt).manhattanLength() < QApplication::startDragDistance()) {
            // Cleared so that a fourth click is an ordinary one. The return comes before
            // m_selecting is set, so a drag from here leaves the whole text selected.
            m_lastDoubleClick = -1;
            selectAll();
            return;
        }
        moveCursor(xToPosition(at.x()), e->modifiers() & Qt::ShiftModifier);
        m_selecting = true;
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void LongTextEdit::mouseMoveEvent(QMouseEvent *e)
{
    // Mouse tracking brings moves with no button held, and a held button counts only if the drag
    // began with a press here.
    if (m_selecting && (e->buttons() & Qt::LeftButton)) {
        moveCursor(xToPosition(e->position().toPoint().x()), true);
        e->accept();
        return;
    }
    QWidget::mouseMoveEvent(e);
}

void LongTextEdit::mouseReleaseEvent(QMouseEvent *e)
{
#ifndef QT_NO_CLIPBOARD
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Some platforms, X11 among them, keep a second clipboard for whatever is selected; a middle
    // click pastes from it.
    if (e->button() == Qt::LeftButton && hasSelectedText() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
    if (e->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
        // Dropped so that the text goes in at the pointer and does not replace what was selected.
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

void LongTextEdit::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(e);
        return;
    }
    // The word at the pointer, as a line edit picks it: from the word start at or before the
    // next character to the next word start, less the spaces past the pointer.
    const int at = xToPosition(e->position().toPoint().x());
    // For foo bar baz with the pointer at 5, it goes from 6 back to 4, on to 8, then drops the
    // space: 4 to 7, bar. The + 1 lets a click just before a word find that word, not the one
    // before it.
    const int from = m_line.previousStop(qMin(at + 1, int(m_model.text().size())), QTextLayout::SkipWords);
    int to = m_line.nextStop(from, QTextLayout::SkipWords);
    while (to > at && to > 0 && m_model.text()[to - 1].isSpace())
        --to;
    setSelection(from, to - from);
    m_lastDoubleClick = QDateTime::currentMSecsSinceEpoch();
    m_doubleClickAt = e->position().toPoint();
    m_selecting = false;
}

void LongTextEdit::focusInEvent(QFocusEvent *e)
{
    // As a line edit: reached by the keyboard, the whole text is selected.
    if ((e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason
         || e->reason() == Qt::ShortcutFocusReason)
        && !hasSelectedText())
        selectAll();
    // Needed when nothing was selected above, as after a click: changed() has not run, so the
    // blink timer is not yet going.
    restartBlink();
    update();
    QWidget::focusInEvent(e);
}

void LongTextEdit::focusOutEvent(QFocusEvent *e)
{
    m_model.separate();
    // The field's own menu is a popup and needs the selection for Cut and Copy; switching windows
    // keeps it too.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason)
        deselect();
    restartBlink();
    update();
    QWidget::focusOutEvent(e);
}

#ifndef QT_NO_CONTEXTMENU
// Whether each entry is enabled is settled once, as the menu is built. The field is the menu's
// parent and deletes it unless it is deleted sooner.
QMenu *LongTextEdit::createStandardContextMenu()
{
    // The line edit's menu, in its own words (and so in its translations).
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    auto add = [&](const QString &label, bool enabled, const char *icon, auto slot) {
        QAction *a = menu->addAction(label);
        a->setEnabled(enabled);
        const QIcon themed = QIcon::fromTheme(QLatin1String(icon));
        if (!themed.isNull())
            a->setIcon(themed);
        connect(a, &QAction::triggered, this, slot);
    };
    add(withShortcut(QLineEdit::tr("&Undo"), QKeySequence::Undo), isUndoAvailable(), "edit-undo", [this] { undo(); });
    add(withShortcut(QLineEdit::tr("&Redo"), QKeySequence::Redo), isRedoAvailable(), "edit-redo", [this] { redo(); });
    menu->addSeparator();
#ifndef QT_NO_CLIPBOARD
    add(withShortcut(QLineEdit::tr("Cu&t"), QKeySequence::Cut), hasSelectedText(), "edit-cut", [this] { cut(); });
    add(withShortcut(QLineEdit::tr("&Copy"), QKeySequence::Copy), hasSelectedText(), "edit-copy", [this] { copy(); });
    add(withShortcut(QLineEdit::tr("&Paste"), QKeySequence::Paste), !QGuiApplication::clipboard()->text().isEmpty(),
        "edit-paste", [this] { paste(); });
#endif
    add(QLineEdit::tr("Delete"), hasSelectedText(), "edit-delete", [this] {
        m_model.separate();
        removeSelection(Kind::Other);
    });
    menu->addSeparator();
    add(withShortcut(QLineEdit::tr("Select All"), QKeySequence::SelectAll),
        !m_model.text().isEmpty() && selectedText().size() != m_model.text().size(), "edit-select-all", [this] { selectAll(); });
    return menu;
}

void LongTextEdit::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu *menu = createStandardContextMenu();
    // popup() returns at once, so the menu has to delete itself when closed; otherwise each one
    // would stay until the field is gone.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}
#endif

#if QT_CONFIG(draganddrop)
// Accepting the entry is what makes Qt send the moves and the drop that follow, so both use the
// same test.
void LongTextEdit::dragEnterEvent(QDragEnterEvent *e) { dragMoveEvent(e); }

void LongTextEdit::dragMoveEvent(QDragMoveEvent *e)
{
    // As a line edit: plain text drops where the pointer is, the cursor shows the place.
    if (!e->mimeData()->hasFormat(QStringLiteral("text/plain"))) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    m_dropAt = xToPosition(e->position().toPoint().x());
    update();
}

void LongTextEdit::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dropAt = -1;
    update();
}

void LongTextEdit::dropEvent(QDropEvent *e)
{
    const QString dropped = e->mimeData()->text();
    m_dropAt = -1;
    // Null means the data holds no text at all; the repaint takes the drop cursor away.
    if (dropped.isNull()) {
        e->ignore();
        update();
        return;
    }
    e->acceptProposedAction();
    deselect();
    moveCursor(xToPosition(e->position().toPoint().x()), false);
    insert(dropped);
}
#endif

void LongTextEdit::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange || e->type() == QEvent::LayoutDirectionChange) {
        // Widths and cursor places change with the font, style or direction, so the line starts
        // over.
        m_line.reset();
        update();
    } else if (e->type() == QEvent::ActivationChange && !palette().isEqual(QPalette::Active, QPalette::Inactive)) {
        update();
    }
    QWidget::changeEvent(e);
}

QSize LongTextEdit::sizeHint() const
{
    // Polishing can change the font, through a style sheet for one, so it comes before the
    // measuring.
    ensurePolished();
    const QFontMetrics fm(font());
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // With a font height of 15 and small icons of 16 this is max(15, max(14, 14)) + 2 = 17; an x
    // of 7 pixels makes the width 7 * 17 + 4 = 123.
    const int h = qMax(fm.height(), qMax(14, iconSize - 2)) + 2 * kVerticalMargin;
    const int w = fm.horizontalAdvance(QLatin1Char('x')) * 17 + 2 * kHorizontalMargin;
    QStyleOptionFrame opt;
    opt.initFrom(this);
    opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, this);
    opt.state |= QStyle::State_Sunken;
    return style()->sizeFromContents(QStyle::CT_LineEdit, &opt, QSize(w, h), this);
}

QSize LongTextEdit::minimumSizeHint() const
{
    ensurePolished();
    const QFontMetrics fm = fontMetrics();
    // The font's leading counts only when above the two margins: height 15 gives 17 with leading 0
    // and 18 with leading 3.
    const int h = fm.height() + qMax(2 * kVerticalMargin, fm.leading());
    const int w = fm.maxWidth();
    QStyleOptionFrame opt;
    opt.initFrom(this);
    opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, this);
    opt.state |= QStyle::State_Sunken;
    return style()->sizeFromContents(QStyle::CT_LineEdit, &opt, QSize(w, h), this);
}
