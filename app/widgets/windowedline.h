#pragma once
// The layout of a long line of text, made only of the stretch near where it is looked at, so a
// key or a repaint costs the same with a megabyte in the line as with a word. It keeps what shows
// (the text from first() on, moved shift() pixels to the left) and scrolls it as a line edit
// does; the text and cursor come from the edit model, the font and direction from the widget.
#include <QList>
#include <QTextLayout>
#include <memory>
#include <optional>

class EditModel;
class QWidget;

class WindowedLine {
public:
    WindowedLine(const EditModel &model, const QWidget &owner) : m_model(model), m_owner(owner) {}

    // The input method's pending text, shown at the cursor.
    void setPreedit(const QString &text, int cursor, const QList<QTextLayout::FormatRange> &formats);
    const QString &preedit() const { return m_preedit; }
    int preeditCursor() const { return m_preeditCursor; }

    // A line laid out from [from, to) of the shown text (control characters as spaces, the input
    // method's pending text at the cursor when asked for).
    std::unique_ptr<QTextLayout> layoutOf(int from, int to, bool withPreedit = false) const;
    // The next and previous cursor stop by character or by word.
    int nextStop(int position, QTextLayout::CursorMode mode) const;
    int previousStop(int position, QTextLayout::CursorMode mode) const;

    // Scrolls so the cursor shows in a line width pixels wide.
    void scrollToCursor(int width) const;
    int first() const { return m_first; }
    int shift() const { return m_shift; }
    // at, or the start of the surrogate pair it would cut.
    static int startOfChar(const QString &text, int at);

    // Back to the start (a new text, font or direction).
    void reset() { m_first = m_shift = 0; }

    // The position nearest to x pixels from the line's left edge.
    int positionAt(qreal x, int width) const;
    // The cursor's x from the line's left edge.
    int cursorX(int width) const;
    // The left and right x of the character at position, when it is near enough the view to tell.
    std::optional<std::pair<int, int>> characterSpan(int position, int width) const;
    // What shows in the view (with `margin` pixels more for glyphs that reach back), and where it ends.
    std::unique_ptr<QTextLayout> shownLayout(int width, int margin, int *end) const;

private:
    // Lays out ever longer stretches, from a few hundred characters on, until `answer` (given the
    // reach) has one: the one loop behind every question above.
    template <typename Answer>
    static auto untilAnswered(int growth, Answer answer) -> typename decltype(answer(0))::value_type;

    const EditModel &m_model;
    const QWidget &m_owner;
    QString m_preedit;
    int m_preeditCursor = 0;
    QList<QTextLayout::FormatRange> m_preeditFormats;
    mutable int m_first = 0, m_shift = 0;
};
