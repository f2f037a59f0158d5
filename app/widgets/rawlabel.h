#pragma once
// widgets/: the label above the pages that shows the last block whole.
#include <QBasicTimer>
#include "sharedbytes.h"
#include <QByteArray>
#include <QElapsedTimer>
#include <QLabel>
#include <QTextLayout>
#include <memory>

class LineFit;

// The raw-message label: shows a whole block as plain text (up to its first NUL), sizing itself to
// it, never wrapping. A huge block is held whole but only what a window can show is laid out, and
// blocks that come faster than a screen refreshes are shown once a frame, the latest of them.
class RawLabel : public QLabel {
    Q_OBJECT
public:
    explicit RawLabel(QWidget *parent = nullptr);
    ~RawLabel() override;

    void setBlock(const platform::SharedBytes &block);
    void setRawText(const QString &text);
    // The whole text of the last block, of which text() may be only the visible part.
    QString fullText() const;
    // The visible part of the last block or text; QLabel::text() has it once it is painted.
    QString text() const;

    // The hover text: the whole last block (tag included, up to its first NUL, no longer than a
    // tooltip can show); empty before the first block.
    QString toolTipText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override; // the tooltip is made only when it is asked for
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int shownLines() const;
    const LineFit &lineFit() const;
    QSize visibleArea() const;
    QRegion uncovered(const QRect &rect) const;
    void showBlock();
    void watchWindow();
    void apply(const QString &shown);
    void layOut();

    // At most one layout and paint a frame: a block within a frame of the last block shown waits
    // for the frame's end, and a newer one takes its place meanwhile. Text set directly shows at once.
    static constexpr int kFrameMs = 16;
    QBasicTimer m_frame;
    QElapsedTimer m_sinceShown;
    bool m_blockPending = false; // the last block waits for the frame's end to be laid out
    QWidget *m_watched = nullptr;

    // The shown text laid out once, as QLabel would lay it out for its size and again for each
    // paint: a block's lines are measured and drawn from the same layout.
    QTextLayout m_layout;
    QSize m_textSize;

    // The block is kept as it came (shared, not copied) and decoded whole only when asked for:
    // a block of many megabytes costs no more to show than a screenful.
    platform::SharedBytes m_block;
    QString m_text;
    bool m_holdsBlock = false;

    mutable std::unique_ptr<LineFit> m_fit;
    mutable QFont m_fitFont;
    mutable int m_fitWidth = -1;
};
