/*
 * Presents the message list and the long text edit to screen readers through Qt's accessibility
 * interfaces. Two factories, each installed once, answer Qt when it needs an interface for such a
 * widget. The list's face makes a face for a line when that line is first asked for, registers it
 * with Qt and keeps only its id by row. Those ids are dropped when the model changes other than by
 * appending, and when the list's face goes. Selection is read from and written to the view's own
 * selection model, so there is no second copy to keep in step. The edit's face holds no state and
 * passes each request to the field.
 */
#include "accessibility.h"
#include "longtextedit.h"
#include "messagelist.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace {

// The view's lines are only ever appended, so a line keeps its row and its interface for good.
class LineFace : public QAccessibleInterface, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
public:
    LineFace(MessageList *list, int row) : m_list(list), m_row(row) {}

    // The pointer turns null when the list is destroyed, and a row can lie past the end if the
    // list gets shorter; a screen reader may still hold the face in both cases.
    bool isValid() const override { return m_list && m_row < m_list->count(); }
    // A line is not a QObject, so Qt knows its face only by the id it was registered under.
    QObject *object() const override { return nullptr; }
    // The native window belongs to the top-level widget, and is null until it has been created.
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return index().data(Qt::DisplayRole).toString();
        if (t == QAccessible::Description)
            return index().data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // The view answers in viewport coordinates, while accessibility wants the screen's: a line
        // at (0, 40) in a viewport whose corner is at (100, 200) on the screen is reported at
        // (100, 240), its size unchanged.
        const QRect r = m_list->visualRect(index());
        return QRect(m_list->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid())
            return st;
        st.invisible = !m_list->viewport()->rect().intersects(m_list->visualRect(index())); // scrolled away
        st.selected = isSelected();
        st.focused = m_list->currentIndex() == index();
        st.selectable = true;
        st.focusable = true;
        st.extSelectable = m_list->selectionMode() == QAbstractItemView::ExtendedSelection;
        st.multiSelectable = m_list->selectionMode() == QAbstractItemView::MultiSelection;
        return st;
    }
    // Each cast goes to the exact base class: with several bases their addresses differ, and a
    // plain this turned into void * would point at the wrong one.
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // Validity comes first, because index() goes through the list pointer.
    bool isSelected() const override { return isValid() && m_list->selectionModel()->isSelected(index()); }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    // The list's face as Qt has it registered; ListFace::indexOfChild compares it with itself to
    // tell its own lines from another list's.
    QAccessibleInterface *table() const override { return parent(); }

    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString &name) override
    {
        if (name == toggleAction() && isValid())
            m_list->selectionModel()->select(index(), isSelected() ? QItemSelectionModel::Deselect : QItemSelectionModel::Select);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Made anew on each call, as a model index must not be kept across model changes. Callers
    // check isValid() first, since a null list would be dereferenced here.
    QModelIndex index() const { return m_list->model()->index(m_row, 0); }
    QPointer<MessageList> m_list;
    int m_row;
};

// The list itself; its children are its lines only, as with any list view.
class ListFace : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListFace(MessageList *list) : QAccessibleWidget(list, QAccessible::List) {}
    ~ListFace() override
    {
        // Qt's registry owns the line faces, so they are freed through their ids and not by
        // delete.
        for (const QAccessible::Id id : std::as_const(m_lines))
            QAccessible::deleteAccessibleInterface(id);
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.multiSelectable = list()->selectionMode() == QAbstractItemView::ExtendedSelection
                             || list()->selectionMode() == QAbstractItemView::MultiSelection;
        return st;
    }

    // With one column, a child's index, its row and its cell are the same number.
    int childCount() const override { return list()->count(); }
    QAccessibleInterface *child(int index) const override { return line(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // The cast is only there because tableCellInterface() is not const. A null child, one that
        // is no cell and a line of another list all give -1.
        QAccessibleTableCellInterface *cell = child ? const_cast<QAccessibleInterface *>(child)->tableCellInterface() : nullptr;
        return cell && cell->table() == this ? cell->rowIndex() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The point comes in screen coordinates and indexAt() wants the viewport's. Empty space
        // below the last line gives an invalid index, hence no child.
        const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? line(index.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = list()->currentIndex();
        return current.isValid() ? line(current.row()) : QAccessibleWidget::focusChild();
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override { return column == 0 ? line(row) : nullptr; }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        // Makes and registers a face for each selected row not asked for before, so where the
        // number is enough selectedRowCount() is far cheaper.
        for (const int row : selectedRows())
            cells << line(row);
        return cells;
    }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return isColumnSelected(0) ? 1 : 0; }
    int selectedRowCount() const override
    {
        // Counted per range: a selection may hold millions of rows.
        qsizetype n = 0;
        // Both ends belong to the range: rows 3 to 5 count as 5 - 3 + 1 = 3. The ranges are merged
        // beforehand, so no row is counted twice.
        for (const auto &[top, bottom] : selectedRanges())
            n += bottom - top + 1;
        return int(n);
    }
    int columnCount() const override { return 1; }
    int rowCount() const override { return list()->count(); }
    QList<int> selectedColumns() const override { return isColumnSelected(0) ? QList<int>{0} : QList<int>{}; }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        for (const auto &[top, bottom] : selectedRanges())
            for (int row = top; row <= bottom; ++row)
                rows << row;
        return rows;
    }
    bool isColumnSelected(int column) const override
    {
        // Without the check for rows an empty list would count as fully selected, 0 being equal to
        // 0.
        return column == 0 && rowCount() > 0 && selectedRowCount() == rowCount();
    }
    bool isRowSelected(int row) const override
    {
        return row >= 0 && row < rowCount() && list()->selectionModel()->isSelected(list()->model()->index(row, 0));
    }
    bool selectRow(int row) override { return selectRows(row, row, QItemSelectionModel::Select); }
    bool unselectRow(int row) override { return selectRows(row, row, QItemSelectionModel::Deselect); }
    // In an empty list the last row comes out as -1, which selectRows() refuses, so the answer is
    // false.
    bool selectColumn(int column) override { return column == 0 && selectRows(0, rowCount() - 1, QItemSelectionModel::Select); }
    bool unselectColumn(int column) override { return column == 0 && selectRows(0, rowCount() - 1, QItemSelectionModel::Deselect); }
    // Relies on rowCount() already including the new rows: 3 lines appended to 10 give a last row
    // of 12 and a count of 13, so the faces stay. An insertion higher up, a removal or a reset may
    // put another line at a known row, and then all faces go.
    void modelChange(QAccessibleTableModelChangeEvent *event) override
    {
        // Appended lines leave every row where it was; anything else starts afresh.
        if (event->modelChangeType() == QAccessibleTableModelChangeEvent::RowsInserted && event->lastRow() == rowCount() - 1)
            return;
        for (const QAccessible::Id id : std::as_const(m_lines))
            QAccessible::deleteAccessibleInterface(id);
        // Ids left behind would have line() look up faces that are already deleted.
        m_lines.clear();
    }

private:
    // The cast holds because the constructor takes nothing but a MessageList.
    MessageList *list() const { return static_cast<MessageList *>(widget()); }

    // Finds or makes the face of a row. Making them on demand keeps a long list cheap: only lines
    // a screen reader has asked about have one. A row outside the list gives null, so callers need
    // not check it.
    QAccessibleInterface *line(int row) const
    {
        if (row < 0 || row >= list()->count())
            return nullptr;
        auto it = m_lines.constFind(row);
        // Registering hands the face over to Qt and gives back the id it is found by from then on.
        if (it == m_lines.constEnd())
            it = m_lines.insert(row, QAccessible::registerAccessibleInterface(new LineFace(list(), row)));
        return QAccessible::accessibleInterface(it.value());
    }

    // Selected rows as sorted, merged ranges.
    std::vector<std::pair<int, int>> selectedRanges() const
    {
        std::vector<std::pair<int, int>> ranges;
        for (const QItemSelectionRange &r : list()->selectionModel()->selection())
            ranges.emplace_back(r.top(), r.bottom());
        // The selection model promises no order, and the merge below compares each range only with
        // the one before it.
        std::sort(ranges.begin(), ranges.end());
        std::vector<std::pair<int, int>> merged;
        for (const auto &r : ranges) {
            // The + 1 joins ranges that touch as well as those that overlap: (0,4), (5,7), (10,12)
            // become (0,7), (10,12), since 5 <= 5 but 10 > 8. The larger end is kept for a range
            // lying inside the one before: (0,9) and (2,3) stay (0,9).
            if (!merged.empty() && r.first <= merged.back().second + 1)
                merged.back().second = qMax(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        return merged;
    }

    bool selectRows(int first, int last, QItemSelectionModel::SelectionFlags how)
    {
        // Both ends must be rows that exist; last < first also catches the empty range from an
        // empty list.
        if (first < 0 || last < first || last >= rowCount())
            return false;
        list()->selectionModel()->select(QItemSelection(list()->model()->index(first, 0), list()->model()->index(last, 0)),
                                         how | QItemSelectionModel::Rows);
        // True means the range was valid and passed on, not that the selection changed.
        return true;
    }

    // Row to registered id. Mutable because const queries such as child() and cellAt() fill it.
    mutable QHash<int, QAccessible::Id> m_lines;
};

// What a screen reader finds: an editable text with its caret and selection.
class EditFace : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    explicit EditFace(LongTextEdit *field) : QAccessibleWidget(field, QAccessible::EditableText) {}
    LongTextEdit *field() const { return static_cast<LongTextEdit *>(object()); }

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
        // The content is the value; name and description are left to the base class.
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
        // The field has one selection at most, so only index 0 can name one; anything else reports
        // 0 and 0.
        if (index == 0 && field()->hasSelectedText()) {
            *start = field()->selectionStart();
            *end = field()->selectionEnd();
        }
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    // There is no second selection to add, so the new one takes the place of the old.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { field()->deselect(); }
    // The interface gives start and end, the field takes start and length: 3 to 8 becomes 3 and 5.
    void setSelection(int, int start, int end) override { field()->setSelection(start, end - start); }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    QString text(int start, int end) const override { return field()->text().mid(start, end - start); }
    int characterCount() const override { return int(field()->text().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect r = field()->characterRect(offset);
        // An empty rectangle goes back unmapped, so that it does not gain a place on the screen.
        return r.isEmpty() ? r : QRect(field()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint at = field()->mapFromGlobal(point);
        // A point outside the field has no offset, so positionAt() is not asked for the nearest
        // one.
        return field()->rect().contains(at) ? field()->positionAt(at) : -1;
    }
    // Done by moving the caret to the start; the end is not used.
    void scrollToSubstring(int start, int) override { field()->setCursorPosition(start); }
    // The text has no formatting to report, so the answer is an empty run at the offset asked for.
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return {};
    }

    // Editable text interface.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    // The one path for all three edits: deleting puts nothing in place of a range, inserting
    // replaces an empty range at the offset.
    void replaceText(int start, int end, const QString &text) override
    {
        // Must come before insert(), which is given no position and works where the selection was
        // just set.
        field()->setSelection(start, end - start);
        field()->insert(text);
    }
};

QAccessibleInterface *editFace(const QString &className, QObject *object)
{
    // Asked for each class from the object's own up, so a message field gets this face too.
    if (className == QLatin1String(LongTextEdit::staticMetaObject.className()))
        if (auto *edit = qobject_cast<LongTextEdit *>(object))
            return new EditFace(edit);
    // Null tells Qt to go on looking, with another factory or the next base class.
    return nullptr;
}

// Works as editFace() does: the name picks the class, and the cast makes sure the object really is
// one before a face is built on it.
QAccessibleInterface *listFace(const QString &className, QObject *object)
{
    if (className == QLatin1String(MessageList::staticMetaObject.className()))
        if (auto *list = qobject_cast<MessageList *>(object))
            return new ListFace(list);
    return nullptr;
}

} // namespace

// Call before anything asks for a list's interface, because Qt keeps the first one made for an
// object.
void describeListsToScreenReaders()
{
    // The comma installs the factory and then yields true; being a static's initialiser it runs
    // once, however many lists call this.
    static const bool installed = (QAccessible::installFactory(listFace), true);
    Q_UNUSED(installed);
}

// Kept apart from the lists' factory, so either can be installed without the other; the same rule
// on calling it early holds.
void describeEditsToScreenReaders()
{
    static const bool installed = (QAccessible::installFactory(editFace), true);
    Q_UNUSED(installed);
}
