#pragma once
// The text of a one-line field, its cursor and selection, and its undo history, with no widget: a
// run of typing or deleting is one step, anything else (a paste, a cut, an input method's commit)
// a step of its own holding its text once, and setText() forgets the history (a send empties the
// field that way, so nothing of the sent text stays behind).
#include <QString>
#include <deque>
#include <optional>

class EditModel {
public:
    // What made an edit, for the merge rules: runs of one kind of key merge into one step.
    enum class Kind { Other, Typing, Backspace, Delete };
    // The undo history keeps at most this many characters besides its newest step.
    static constexpr qsizetype kHistoryChars = 4 * 1024 * 1024;

    struct Change {
        int at;
        QString removed, inserted;
    };

    const QString &text() const { return m_text; }
    int cursor() const { return m_cursor; }
    int anchor() const { return m_anchor; }
    bool hasSelection() const { return m_anchor != m_cursor; }
    int selectionStart() const { return hasSelection() ? qMin(m_anchor, m_cursor) : -1; }
    int selectionEnd() const { return hasSelection() ? qMax(m_anchor, m_cursor) : -1; }
    QString selectedText() const;

    // Replaces the text, puts the cursor at the end, forgets the selection and the history.
    void setText(const QString &text);
    // [from, to) becomes with and the cursor lands after it; what changed, or nothing when nothing
    // would (the cursor then only moves to from).
    std::optional<Change> replace(int from, int to, const QString &with, Kind kind);
    // With mark the anchor stays, so the selection grows or shrinks.
    void moveCursor(int position, bool mark);
    // The cursor ends at start + length; a negative length selects backwards.
    void setSelection(int start, int length);
    // Whether there was a selection to drop.
    bool deselect();

    // Whether there was a step to undo or redo.
    bool undo();
    bool redo();
    bool isUndoAvailable() const { return m_done > 0; }
    bool isRedoAvailable() const { return m_done < m_steps.size(); }
    // The next edit is a step of its own.
    void separate() { m_merge = false; }
    // What the undo history holds, in characters.
    qsizetype historySize() const { return m_historyChars; }

private:
    struct Step {
        int at;
        QString removed, inserted;
        int cursorBefore, anchorBefore;
        Kind kind;
    };
    void record(Step step);
    void dropHistory();

    QString m_text;
    int m_cursor = 0, m_anchor = 0;
    // m_steps[0, m_done) are done, the rest can be redone.
    std::deque<Step> m_steps;
    size_t m_done = 0;
    qsizetype m_historyChars = 0;
    bool m_merge = false;
};
