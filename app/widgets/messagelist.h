#pragma once
#include "bytewidths.h"
#include "linestore.h"
#include "readmarker.h"
#include <QAbstractListModel>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPointer>
#include <array>

class NewLinesCue;

// A channel's lines as the raw bytes they arrived as; decoded only when asked for.
class LineModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // What a line shows: its text up to the first NUL byte.
    static QString displayText(QByteArrayView bytes);
    // The hover text of a line: when it arrived, then its text, as markup that shows the text as
    // it is (the tooltip takes anything that looks like markup for markup).
    static QString toolTipText(QByteArrayView bytes, qint64 arrivedSecs);
    // Text as a tooltip shows it as it is: escaped inside explicit markup, long runs given places
    // to wrap.
    static QString plainToolTip(const QString &text);
    // Local time of arrival to the second, with the date when it is not today.
    static QString arrivalText(qint64 arrivedSecs);

    void appendLine(QByteArrayView bytes);
    void appendLine(QByteArrayView bytes, qint64 arrivedSecs);
    // A line that came in a read: kept in the read's own buffer.
    void appendLine(const platform::SharedBytes &bytes);
    const LineStore &store() const { return m_store; }
    // Tells views of the lines stored since they last heard: once per pass of the event loop, or
    // sooner when someone asks how many rows there are.
    void announce();

    // A line's text is the whole of it (for screen readers, as for copying); painting asks for
    // the part that can show.
    enum Role { ShownTextRole = Qt::UserRole };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Longest text a tooltip shows; the rest is marked as left out (copying takes it all).
    static constexpr qsizetype kToolTipChars = 2000;

    // How wide a row is shown and in what font: a row is decoded and shaped for painting only as
    // far as it can be seen.
    void setShownWidth(int pixels, const QFont &font);
    // The bytes of a line that can show in a row: up to the first NUL and no further than fits.
    QByteArrayView shownPart(QByteArrayView bytes) const;

private:
    void announceSoon();
    qint64 arrivalNow();

    LineStore m_store;
    int m_rows = 0; // lines announced to views; the store never holds more than a list has rows
    bool m_announceQueued = false;
    bool m_announcing = false;
    // A burst of appends reads the clock once every kClockSharedBy lines (microseconds apart).
    static constexpr int kClockSharedBy = 64;
    int m_clockShared = 0;
    qint64 m_clock = 0;
    ByteWidths m_widths; // no limit until a view says
};

// The message list of a channel page: fixed 13-pixel rows, one text line each, cut at the right
// edge, no sorting, no horizontal scrolling; appending never scrolls. Since the rows are cut, a
// row's tooltip and the copy key give its whole text.
//
// An item view of its own rather than a QListView: every row is kItemHeight high, so where a row
// sits is arithmetic. QListView keeps positions per row and redoes all of them on every append;
// under a view that does all its layout itself, that layout would only lie there and go stale.
// Screen readers get the list from describeListsToScreenReaders().
class MessageList : public QAbstractItemView {
    Q_OBJECT
public:
    explicit MessageList(QWidget *parent = nullptr);

    // Raise "Unable to insert a line" when there is no room left for it.
    void appendLine(QByteArrayView bytes);
    void appendLine(const platform::SharedBytes &bytes);
    int count() const;
    QString lineText(int row) const;
    LineModel *lineModel() const { return m_model; }

    // A found row: selected, made current and scrolled into view.
    void showFound(int row);
    // Lines below what has been seen, as the cue at the lower edge counts them (0: no cue).
    int unseenBelow() const;
    // The newest line, as the cue's click and End bring it into view.
    void scrollToNewest();
    // End: the newest line becomes the current and only selected one, in view.
    void goToNewest();
    // The row the read marker is drawn above, or -1.
    int readMarkerRow() const { return m_marker.row(); }

    // The selected lines' whole texts, top to bottom, one per line.
    QString selectedText() const;
    void copySelection() const;

    static constexpr int kItemHeight = 13;

    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void selectAll() override;

signals:
    // Asked for from the list's menu, as Ctrl+F asks the window.
    void findRequested();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void doItemsLayout() override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int firstVisibleRow() const;
    int visibleRows() const; // whole rows the viewport shows
    int rowAtY(int y) const; // may be outside the rows
    int seenRows() const; // rows down to the newest one seen, counting those in view now
    void refreshCue();
    void leave();
    void comeBack();

    LineModel *m_model;
    // The scroll range catches up with appends at most every kGeometryIntervalMs: a new range
    // repaints the scroll bar, which costs more than the append itself.
    static constexpr int kGeometryIntervalMs = 100;
    QBasicTimer m_geometryTimer;
    QElapsedTimer m_sinceGeometry;

    // Rows down to the newest one painted in full: what has been seen. Counted when painting and
    // when the scroll range catches up, never per appended line.
    int m_seenRows = 0;
    QPointer<NewLinesCue> m_cue; // made when first needed
    ReadMarker m_marker;
};
