#pragma once
// A one-line field for plain text of any length that looks and edits like a line edit, but lays
// out and paints only the stretch that shows (WindowedLine), so a key costs the same with a
// megabyte in it as with a word. Its text, cursor and light undo history are an EditModel.
#include "editmodel.h"
#include "windowedline.h"

#include <QString>
#include <QStyleOption>
#include <QWidget>

class QMenu;

class LongTextEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)
public:
    explicit LongTextEdit(QWidget *parent = nullptr);
    ~LongTextEdit() override;

    QString text() const { return m_model.text(); }
    // Replaces the text, puts the cursor at the end, forgets the selection and the undo history.
    void setText(const QString &text);
    // Empties the field as an edit that can be undone.
    void clear();
    // Puts text at the cursor in place of the selection, as one step that can be undone.
    void insert(const QString &text);

    int cursorPosition() const { return m_model.cursor(); }
    void setCursorPosition(int position);
    bool hasSelectedText() const { return m_model.hasSelection(); }
    QString selectedText() const { return m_model.selectedText(); }
    int selectionStart() const { return m_model.selectionStart(); }
    int selectionEnd() const { return m_model.selectionEnd(); }
    // The cursor ends at start + length; a negative length selects backwards.
    void setSelection(int start, int length);
    void selectAll();
    void deselect();

    // Shown greyed while the field is empty, as a line edit's.
    void setPlaceholderText(const QString &text);
    QString placeholderText() const { return m_placeholder; }

    bool isUndoAvailable() const { return m_model.isUndoAvailable(); }
    bool isRedoAvailable() const { return m_model.isRedoAvailable(); }
    // What the undo history holds, in characters.
    qsizetype historySize() const { return m_model.historySize(); }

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
    using Kind = EditModel::Kind;
    // The one way the text changes: [from, to) becomes with, the cursor lands after it.
    void edit(int from, int to, const QString &with, Kind kind);
    void removeSelection(Kind kind);
    void moveCursor(int position, bool mark);
    // Tells the screen, the screen reader and the signals what changed since oldCursor.
    void changed(int oldCursor, bool selectionWas, bool textChanged);

    QStyleOptionFrame panelOption() const;
    QRect lineRect() const;
    int xToPosition(int x) const;
    QRect cursorRect() const;
    void restartBlink();

    EditModel m_model;
    WindowedLine m_line;
    QString m_placeholder;

    int m_dropAt = -1; // where a drag would drop its text
    int m_blinkTimer = 0;
    bool m_cursorOn = false;
    bool m_selecting = false;
    qint64 m_lastDoubleClick = -1;
    QPoint m_doubleClickAt;
};
