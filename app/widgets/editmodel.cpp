/*
 * Keeps a string, a cursor with its anchor, and a list of reversible steps, all changed together.
 * replace() hands each edit to record(), which joins it to the last step or adds a new one; undo()
 * and redo() move m_done over the same steps and apply them to the text directly. Positions count
 * UTF-16 units and are held within the text.
 */
#include "editmodel.h"

QString EditModel::selectedText() const
{
    return hasSelection() ? m_text.mid(selectionStart(), selectionEnd() - selectionStart()) : QString();
}

void EditModel::setText(const QString &text)
{
    m_text = text;
    m_cursor = m_anchor = int(m_text.size());
    dropHistory();
}

std::optional<EditModel::Change> EditModel::replace(int from, int to, const QString &with, Kind kind)
{
    const int size = int(m_text.size());
    // A to before from is raised to it, so replace(3, 1, ...) inserts at 3.
    from = qBound(0, from, size);
    to = qBound(from, to, size);
    if (from == to && with.isEmpty()) {
        moveCursor(from, false);
        return std::nullopt;
    }
    Change change{from, m_text.mid(from, to - from), with};
    // Recorded before the text and cursor change: undo() puts back the cursor and anchor as they
    // stand here.
    record({from, change.removed, with, m_cursor, m_anchor, kind});
    m_text.replace(from, to - from, with);
    m_cursor = m_anchor = from + int(with.size());
    return change;
}

void EditModel::moveCursor(int position, bool mark)
{
    const int oldCursor = m_cursor;
    const bool hadSelection = hasSelection();
    m_cursor = qBound(0, position, int(m_text.size()));
    if (!mark)
        m_anchor = m_cursor;
    // Typing after the cursor went elsewhere is a new step.
    if (m_cursor != oldCursor || hadSelection != hasSelection() || (mark && hadSelection))
        separate();
}

void EditModel::setSelection(int start, int length)
{
    separate();
    const int size = int(m_text.size());
    start = qBound(0, start, size);
    m_anchor = start;
    // Summed in 64 bits, so a huge length cannot overflow; start 5 and length -3 leave the anchor
    // at 5, the cursor at 2.
    m_cursor = int(qBound(qint64(0), qint64(start) + length, qint64(size)));
}

bool EditModel::deselect()
{
    const bool hadSelection = hasSelection();
    m_anchor = m_cursor;
    return hadSelection;
}

void EditModel::record(Step step)
{
    // What was undone is gone once something new is done.
    while (m_steps.size() > m_done) {
        m_historyChars -= m_steps.back().removed.size() + m_steps.back().inserted.size();
        m_steps.pop_back();
    }
    if (m_merge && !m_steps.empty() && m_steps.back().kind == step.kind && step.kind != Kind::Other) {
        Step &last = m_steps.back();
        // Typing a at 0 and b at 1 gives one step, ab at 0: 0 + 1 is where b went. Its
        // cursorBefore stays that of the first key.
        if (step.kind == Kind::Typing && step.removed.isEmpty() && last.at + last.inserted.size() == step.at) {
            last.inserted += step.inserted;
            m_historyChars += step.inserted.size();
            return;
        }
        // Backspacing c at 2, then b at 1, joins as bc at 1.
        if (step.kind == Kind::Backspace && step.inserted.isEmpty() && step.at + step.removed.size() == last.at) {
            last.removed.prepend(step.removed);
            last.at = step.at;
            m_historyChars += step.removed.size();
            return;
        }
        if (step.kind == Kind::Delete && step.inserted.isEmpty() && step.at == last.at) {
            last.removed += step.removed;
            m_historyChars += step.removed.size();
            return;
        }
    }
    m_historyChars += step.removed.size() + step.inserted.size();
    m_steps.push_back(std::move(step));
    m_done = m_steps.size();
    m_merge = m_steps.back().kind != Kind::Other;
    // The newest step is left out of the sum, so the loop stops before dropping it, however large
    // it is.
    while (m_historyChars - m_steps.back().removed.size() - m_steps.back().inserted.size() > kHistoryChars) {
        m_historyChars -= m_steps.front().removed.size() + m_steps.front().inserted.size();
        m_steps.pop_front();
        --m_done;
    }
}

void EditModel::dropHistory()
{
    // A new deque, not clear(): the old one's blocks go back to the system with it.
    std::deque<Step>().swap(m_steps);
    m_done = 0;
    m_historyChars = 0;
    m_merge = false;
}

bool EditModel::undo()
{
    if (!isUndoAvailable())
        return false;
    // Without this, typing after an undo could join a step made before it.
    separate();
    const Step &step = m_steps[--m_done];
    m_text.replace(step.at, step.inserted.size(), step.removed);
    m_cursor = qBound(0, step.cursorBefore, int(m_text.size()));
    m_anchor = qBound(0, step.anchorBefore, int(m_text.size()));
    return true;
}

bool EditModel::redo()
{
    if (!isRedoAvailable())
        return false;
    separate();
    const Step &step = m_steps[m_done++];
    m_text.replace(step.at, step.removed.size(), step.inserted);
    m_cursor = m_anchor = step.at + int(step.inserted.size());
    return true;
}
