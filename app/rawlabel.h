#pragma once
#include <QByteArray>
#include <QLabel>
#include <QTextLayout>

// The raw-message label: shows a whole block as plain text (up to its first NUL), sizing itself to
// it, never wrapping. A huge block is held whole but only what a window can show is laid out.
class RawLabel : public QLabel {
    Q_OBJECT
public:
    explicit RawLabel(QWidget *parent = nullptr);

    void setBlock(const QByteArray &block);
    void setRawText(const QString &text);
    // The whole text of the last block, of which text() may be only the visible part.
    QString fullText() const;

    // The text of a block as the label reads it: up to the first NUL, with a CR LF pair and a lone
    // CR each one line break.
    static QString blockText(QByteArrayView block);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int shownLines() const;
    void show(const QString &shown);
    void layOut();

    // The shown text laid out once, as QLabel would lay it out for its size and again for each
    // paint: a block's lines are measured and drawn from the same layout.
    QTextLayout m_layout;
    QSize m_textSize;

    // The block is kept as it came (shared, not copied) and decoded whole only when asked for:
    // a block of many megabytes costs no more to show than a screenful.
    QByteArray m_block;
    QString m_text;
    bool m_holdsBlock = false;
};
