#pragma once
// A message field: one line of plain text of any length that looks and edits like a line edit,
// but lays out and paints only the stretch that shows, so a key costs the same with a megabyte in
// it as with a word. Its undo history is its own and light: a run of typing or deleting is one
// step, a paste is one step holding the pasted text once, and setText() forgets the history (a
// send empties the field that way, so nothing of the sent text stays behind).
#include <QString>
#include <QTextLayout>
#include <QStyleOption>
#include <QWidget>
#include "senthistory.h"
#include <deque>
#include <memory>

class QMenu;

class ComposeField : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)
public:
    explicit ComposeField(QWidget *parent = nullptr);
    ~ComposeField() override;

    QString text() const { return m_text; }
    // Replaces the text, puts the cursor at the end, forgets the selection and the undo history.
    void setText(const QString &text);
    // Empties the field as an edit that can be undone.
    void clear();
    // Puts text at the cursor in place of the selection, as one step that can be undone.
    void insert(const QString &text);

    int cursorPosition() const { return m_cursor; }
    void setCursorPosition(int position);
    bool hasSelectedText() const { return m_anchor != m_cursor; }
    QString selectedText() const;
    int selectionStart() const { return hasSelectedText() ? qMin(m_anchor, m_cursor) : -1; }
    int selectionEnd() const { return hasSelectedText() ? qMax(m_anchor, m_cursor) : -1; }
    // The cursor ends at start + length; a negative length selects backwards.
    void setSelection(int start, int length);
    void selectAll();
    void deselect();

    // Shown greyed while the field is empty, as a line edit's.
    void setPlaceholderText(const QString &text);
    QString placeholderText() const { return m_placeholder; }

    // A text that went out from this field: Up and Down bring it back (the unsent text is kept).
    void rememberSent(const QString &text) { m_sent.remember(text); }

    bool isUndoAvailable() const { return m_done > 0; }
    bool isRedoAvailable() const { return m_done < m_steps.size(); }
    // What the undo history holds, in characters.
    qsizetype historySize() const { return m_historyChars; }

    // Where a character shows, in the field's own coordinates (empty when out of view), and the
    // position nearest to a point.
    QRect characterRect(int position) const;
    int positionAt(const QPoint &point) const { return xToPosition(point.x()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    QMenu *createStandardContextMenu();

public slots:
    void undo();
    void redo();
    void cut();
    void copy() const;
    void paste();

signals:
    void textChanged(const QString &text);
    void cursorPositionChanged(int oldPosition, int newPosition);
    void selectionChanged();

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
#ifndef QT_NO_CONTEXTMENU
    void contextMenuEvent(QContextMenuEvent *e) override;
#endif
    void changeEvent(QEvent *e) override;
#if QT_CONFIG(draganddrop)
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
#endif

private:
    enum class Kind { Other, Typing, Backspace, Delete };
    struct Step {
        int at;
        QString removed, inserted;
        int cursorBefore, anchorBefore;
        Kind kind;
    };

    // The one way the text changes: [from, to) becomes with, the cursor lands after it.
    void edit(int from, int to, const QString &with, Kind kind);
    void record(Step step);
    void dropHistory();
    void removeSelection(Kind kind);
    void moveCursor(int position, bool mark);
    void changed(int oldCursor, bool selectionWas, bool textChanged);
    void separate() { m_merge = false; }

    // A line laid out from [from, to) of the shown text (control characters as spaces, the input
    // method's pending text at the cursor).
    std::unique_ptr<QTextLayout> layoutOf(int from, int to, bool withPreedit = false) const;
    int nextStop(int position, QTextLayout::CursorMode mode) const;
    int previousStop(int position, QTextLayout::CursorMode mode) const;

    QStyleOptionFrame panelOption() const;
    QRect lineRect() const;
    void scrollToCursor() const;
    int xToPosition(int x) const;
    QRect cursorRect() const;
    void restartBlink();

    QString m_text;
    int m_cursor = 0, m_anchor = 0;
    QString m_preedit;
    QString m_placeholder;
    int m_preeditCursor = 0;
    QList<QTextLayout::FormatRange> m_preeditFormats;

    // Undo history: m_steps[0, m_done) are done, the rest can be redone.
    std::deque<Step> m_steps;
    size_t m_done = 0;
    qsizetype m_historyChars = 0;
    bool m_merge = false;

    // What shows: the text from m_first on, moved m_shift pixels to the left.
    mutable int m_first = 0, m_shift = 0;

    int m_dropAt = -1; // where a drag would drop its text
    int m_blinkTimer = 0;
    bool m_cursorOn = false;
    bool m_selecting = false;
    qint64 m_lastDoubleClick = -1;
    QPoint m_doubleClickAt;
    SentHistory m_sent;
};
