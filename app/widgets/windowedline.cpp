/*
 * Measures and lays out one line of text by the stretch near the view or the cursor, so a very
 * long text needn't be laid out whole. Questions about stops, positions and pixels lay out a
 * stretch with layoutOf(), and most widen it through untilAnswered() until the text left out no
 * longer matters. The view is m_first, the first shown character, and m_shift, the pixels of it
 * scrolled off; scrollToCursor() updates both, even from const methods, and the pixel questions
 * call it first. Input method text is not in the model: it is inserted at the cursor in the
 * layouts that ask for it.
 */
#include "windowedline.h"
#include "editmodel.h"

#include <QTextOption>
#include <QWidget>

namespace {

// How much text is laid out at first to find a point a few widths away.
constexpr int kFirstReach = 256;

// Replaced one for one in layoutOf(), so positions stay the same. A line separator left in would
// end the layout's single line early.
bool shownAsSpace(QChar c)
{
    return (c.unicode() < 0x20 && c.unicode() != 0x09) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
        || c == QChar::ObjectReplacementCharacter;
}

using Line = WindowedLine;

// Where a stretch of `reach` characters from `from` ends, clamped to `limit`, on a character.
int reachEnd(const QString &text, int from, int reach, int limit)
{
    // Added in 64 bits: 2000000000 + 268435456 would overflow an int before the limit could cut
    // it.
    return Line::startOfChar(text, int(qMin<qint64>(limit, qint64(from) + reach)));
}

} // namespace

// Never cut a surrogate pair at a window's edge.
int WindowedLine::startOfChar(const QString &text, int at)
{
    // With one letter followed by an emoji of two units, 2 falls inside the pair and becomes 1; 0
    // and the text's end stay as they are.
    if (at > 0 && at < text.size() && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate())
        --at;
    return at;
}

// Calls answer with 256 characters, then growth times as many each round (256, 1024, 4096 for 4),
// until it returns a value. The callback must answer once its stretch reaches the end of the text,
// or the loop does not end.
template <typename Answer>
auto WindowedLine::untilAnswered(int growth, Answer answer) -> typename decltype(answer(0))::value_type
{
    for (int reach = kFirstReach;; reach *= growth)
        if (auto found = answer(reach))
            return std::move(*found);
}

// The formats count from the start of the input method text; layoutOf() moves them to where it is
// inserted.
void WindowedLine::setPreedit(const QString &text, int cursor, const QList<QTextLayout::FormatRange> &formats)
{
    m_preedit = text;
    m_preeditCursor = cursor;
    m_preeditFormats = formats;
}

// Offsets in the result count from `from`, and those after the cursor are moved on by the input
// method text when it is included.
std::unique_ptr<QTextLayout> WindowedLine::layoutOf(int from, int to, bool withPreedit) const
{
    const int cursor = m_model.cursor();
    QString shown = m_model.text().mid(from, to - from);
    for (QChar &c : shown)
        if (shownAsSpace(c))
            c = QLatin1Char(' ');
    auto layout = std::make_unique<QTextLayout>(QString(), m_owner.font());
    // Both ends count, so input method text at the very end of a stretch is shown too.
    if (withPreedit && !m_preedit.isEmpty() && cursor >= from && cursor <= to) {
        shown.insert(cursor - from, m_preedit);
        QList<QTextLayout::FormatRange> formats = m_preeditFormats;
        // With from 100 and the cursor at 104, a format starting at 0 starts at 4 in the layout.
        for (QTextLayout::FormatRange &f : formats)
            f.start += cursor - from;
        layout->setFormats(formats);
    }
    layout->setText(shown);
    QTextOption option;
    option.setTextDirection(m_owner.layoutDirection());
    // Without this flag spaces at the end have no part in the natural width, and the view would
    // not scroll for them.
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    // Keeps the shaped text after endLayout() for the many cursor questions asked of one layout.
    layout->setCacheEnabled(true);
    layout->beginLayout();
    // The line is given no width, so it takes the whole stretch without wrapping.
    layout->createLine();
    layout->endLayout();
    return layout;
}

int WindowedLine::nextStop(int position, QTextLayout::CursorMode mode) const
{
    const QString &text = m_model.text();
    const int size = int(text.size());
    return untilAnswered(4, [&](int reach) -> std::optional<int> {
        // Begins a little earlier, so that a character joined to the ones before it is shaped with
        // them.
        const int from = startOfChar(text, qMax(0, position - 8));
        const int to = reachEnd(text, position, reach, size);
        const int stop = from + layoutOf(from, to)->nextCursorPosition(position - from, mode);
        // A stop at the stretch's end may be just the cut. From 1000 the first stretch ends at
        // 1256: a stop at 1003 counts, one at 1256 is asked again with 1024 characters.
        if (stop < to || to >= size)
            return qMin(stop, size);
        return std::nullopt;
    });
}

int WindowedLine::previousStop(int position, QTextLayout::CursorMode mode) const
{
    const QString &text = m_model.text();
    return untilAnswered(4, [&](int reach) -> std::optional<int> {
        const int from = startOfChar(text, qMax(0, position - reach));
        const int to = startOfChar(text, qMin(int(text.size()), position + 8));
        const int stop = from + layoutOf(from, to)->previousCursorPosition(position - from, mode);
        // The mirror of nextStop(): a stop at the stretch's start counts only when that is the
        // start of the text.
        if (stop > from || from == 0)
            return qMax(stop, 0);
        return std::nullopt;
    });
}

// The line edit's scrolling (the cursor kept in view, no blank beyond the end while the text is
// longer than the field), reckoned from the first shown character instead of from the start, so
// only what is near the view is laid out.
void WindowedLine::scrollToCursor(int width) const
{
    const QString &text = m_model.text();
    const int size = int(text.size());
    const int cursor = m_model.cursor();
    width = qMax(1, width);
    // The text may have become shorter since the last call.
    m_first = startOfChar(text, qBound(0, m_first, size));

    // x of `to` counted from `from`, laid out only until it passes limit.
    auto distance = [&](int from, int to, int limit) {
        return untilAnswered(2, [&](int reach) -> std::optional<int> {
            const int end = reachEnd(text, from, reach, to);
            const int x = qRound(layoutOf(from, end, true)->lineAt(0).naturalTextWidth());
            if (end >= to)
                return x;
            // Past the limit the exact distance doesn't matter: limit + 1 tells the caller it is
            // beyond.
            if (x > limit)
                return limit + 1;
            return std::nullopt;
        });
    };
    // The largest position p <= to whose distance to `to` is at least gap, and how far past gap.
    auto back = [&](int to, int gap) {
        const auto [first, shift] = untilAnswered(2, [&](int reach) -> std::optional<std::pair<int, int>> {
            const int from = startOfChar(text, qMax(0, to - reach));
            const auto layout = layoutOf(from, to, true);
            const QTextLine line = layout->lineAt(0);
            // Input method text at `to` comes after that offset, so its length is added to measure
            // from its end.
            const qreal end = line.cursorToX(to - from + (m_preedit.isEmpty() || cursor != to ? 0 : int(m_preedit.size())));
            if (end < gap && from > 0)
                return std::nullopt;
            const qreal target = end - gap;
            int p = line.xToCursor(qMax<qreal>(0, target), QTextLine::CursorBetweenCharacters);
            // xToCursor() gives the nearest stop, which may lie right of the target; this and the
            // loop below settle on the last stop not past it.
            while (p > 0 && line.cursorToX(p) > target)
                p = layout->previousCursorPosition(p);
            for (int next = layout->nextCursorPosition(p); next > p && line.cursorToX(next) <= target;
                 next = layout->nextCursorPosition(p))
                p = next;
            if (from + p > cursor) // past the pending input method text: start at the cursor
                return std::pair(cursor, 0);
            // With the end at 500 and a gap of 299 the target is 201; a stop at 195 gives a shift
            // of 6, which puts the end at 299 in the view.
            return std::pair(from + p, qMax(0, qRound(target - line.cursorToX(p))));
        });
        m_first = first;
        m_shift = shift;
    };

    // All of it fits: nothing scrolled.
    if (distance(0, size, width) + 1 <= width) {
        m_first = m_shift = 0;
        return;
    }
    // The limit includes m_shift, so a cursor beyond the right edge gives at least width after the
    // subtraction.
    const int cursorX = cursor < m_first ? -1 : distance(m_first, cursor, m_shift + width) - m_shift;
    if (cursor < m_first || cursorX < 0) {
        m_first = cursor;
        m_shift = 0;
    } else if (cursorX >= width) {
        back(cursor, width - 1);
    } else if (distance(m_first, size, m_shift + width) + 1 - m_shift < width) {
        // In a width of 300, an end at 298 or less would leave a blank, so the end is put at 298.
        back(size, width - 2);
    } else {
        m_shift = qMax(0, m_shift);
    }
}

// The layout leaves out input method text, so the result is a position in the model's text; a
// point past the end gives the end.
int WindowedLine::positionAt(qreal x, int width) const
{
    scrollToCursor(width);
    const QString &text = m_model.text();
    const int size = int(text.size());
    const qreal at = x + m_shift;
    return untilAnswered(2, [&](int reach) -> std::optional<int> {
        const int end = reachEnd(text, m_first, reach, size);
        const auto layout = layoutOf(m_first, end);
        const QTextLine line = layout->lineAt(0);
        if (end >= size || line.naturalTextWidth() > at)
            return m_first + line.xToCursor(at, QTextLine::CursorBetweenCharacters);
        return std::nullopt;
    });
}

int WindowedLine::cursorX(int width) const
{
    scrollToCursor(width);
    const QString &text = m_model.text();
    const int cursor = m_model.cursor();
    // The cursor is at or after m_first once scrolled; a few characters beyond it are laid out so
    // it is measured with its neighbours.
    const auto layout = layoutOf(m_first, startOfChar(text, qMin(int(text.size()), cursor + 8)), true);
    return qRound(layout->lineAt(0).cursorToX(cursor - m_first + m_preeditCursor)) - m_shift;
}

std::optional<std::pair<int, int>> WindowedLine::characterSpan(int position, int width) const
{
    const QString &text = m_model.text();
    const int size = int(text.size());
    if (position < 0 || position >= size)
        return std::nullopt;
    scrollToCursor(width);
    // Bounds the layout to about 1024 characters, as this method does not widen its stretch.
    if (position < m_first || position - m_first > 4 * kFirstReach)
        return std::nullopt; // before or far past the view
    const auto layout = layoutOf(m_first, startOfChar(text, qMin(size, position + 8)));
    const QTextLine line = layout->lineAt(0);
    const int left = qRound(line.cursorToX(position - m_first)) - m_shift;
    const int right = qRound(line.cursorToX(layout->nextCursorPosition(position - m_first))) - m_shift;
    // In right-to-left text the next position lies to the left, hence the ordering. The span isn't
    // clipped: a character partly scrolled off has a negative left edge.
    return std::pair(qMin(left, right), qMax(left, right));
}

// The layout starts at m_first, so it has to be drawn m_shift pixels to the left. `end` must not
// be null; it is set each round and ends as the text position where the returned layout stops.
std::unique_ptr<QTextLayout> WindowedLine::shownLayout(int width, int margin, int *end) const
{
    scrollToCursor(width);
    const QString &text = m_model.text();
    const int size = int(text.size());
    return untilAnswered(2, [&](int reach) -> std::optional<std::unique_ptr<QTextLayout>> {
        *end = reachEnd(text, m_first, reach, size);
        auto layout = layoutOf(m_first, *end, true);
        if (*end >= size || layout->lineAt(0).naturalTextWidth() > m_shift + width + margin)
            return std::move(layout);
        return std::nullopt;
    });
}
