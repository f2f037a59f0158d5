#pragma once
// widgets/: a channel page's message list, the view that paints what fits of each line.
#include "bytewidths.h"
#include "linemodel.h"
#include "pagereading.h"
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPointer>
#include <QUrl>
#include <optional>
#include <array>
#include <memory>

class NewLinesCue;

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
    // A view of the page's lines, which the page holds (the model outlives the list).
    explicit MessageList(LineModel *model, QWidget *parent = nullptr);
    ~MessageList() override;

    // The line's time of arrival, as its tooltip shows it. Raise "Unable to insert a line" when
    // there is no room left for it.
    qint64 appendLine(QByteArrayView bytes);
    qint64 appendLine(const platform::SharedBytes &bytes);
    int count() const;
    // A row that tells of the connection, in the disabled-text colour: no line (not found, not
    // copied, not counted by the cue).
    void appendConnectionRow(const QString &text);
    QString lineText(int row) const;
    // Lines of an earlier run above this run's, already read: no cue, no marker for them. A list
    // nobody has moved yet shows their newest, down to the separator.
    void showEarlier(const std::vector<EarlierLine> &lines);
    // What a row paints of its line: up to the first NUL and no further than the row can show.
    QString shownText(int row) const;
    LineModel *lineModel() const { return m_model; }

    // A found row: selected, made current and scrolled into view.
    void showFound(int row);
    // Seen and unread as their owner says for this list's page: the list reports what is in view,
    // the owner says what has been seen and where the marker is. A list told nothing has an owner
    // of its own, by which it is read while it is visible and never left.
    void followReading(PageReading *reading, int page);
    // Lines below what has been seen, as the cue at the lower edge counts them (0: no cue).
    int unseenBelow() const;
    // The newest line, as the cue's click and End bring it into view.
    void scrollToNewest();
    // End: the newest line becomes the current and only selected one, in view.
    void goToNewest();
    // Following: while the newest line is in view, lines that arrive keep the newest in view;
    // a list scrolled up stays where it is. Off: appending never scrolls.
    void setFollowNewLines(bool follow) { m_follow = follow; }
    bool followsNewLines() const { return m_follow; }
    // The row the read marker is drawn above, or -1.
    int readMarkerRow() const;

    // The address drawn at a point of the viewport, if one is.
    std::optional<LineMarks::Address> addressAt(const QPoint &point) const;
    // Where an address of a row is drawn, in the viewport (empty when the row cannot show it).
    QRect addressRect(int row, const LineMarks::Address &address) const;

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
    // The user clicked an address (or chose "Открыть ссылку"): the window has it opened.
    void addressActivated(const QUrl &url);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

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
    int rowsInView() const; // down to the last one the viewport shows now; 0 while it cannot be seen
    bool beingRead() const;
    void refreshCue();

    LineModel *m_model;
    QAbstractItemDelegate *m_rowPainter; // paints the rows; the view's own stays the default one
    // The scroll range catches up with appends at most every kGeometryIntervalMs: a new range
    // repaints the scroll bar, which costs more than the append itself.
    static constexpr int kGeometryIntervalMs = 100;
    QBasicTimer m_geometryTimer;
    QElapsedTimer m_sinceGeometry;

    QPointer<NewLinesCue> m_cue; // made when first needed
    // Who owns seen and the marker for this list: the window's, or, told nothing, its own.
    std::unique_ptr<PageReading> m_alone;
    QPointer<PageReading> m_reading;
    int m_page = -1;
    ByteWidths m_widths; // of the rows' font in the viewport's width
    bool m_follow = false;
    bool m_newestWasInView = false; // when rows came since the range last caught up
    QUrl m_pressedAddress; // where the left button went down, if on an address
};
