#pragma once
#include <QByteArray>
#include <QLabel>

// The raw-message label: shows a whole block as plain text (up to its first NUL), sizing itself to
// it, never wrapping. A huge block is held whole but only what a window can show is laid out.
class RawLabel : public QLabel {
    Q_OBJECT
public:
    explicit RawLabel(QWidget *parent = nullptr);

    void setBlock(const QByteArray &block);
    void setRawText(const QString &text);
    // The whole text of the last block, of which text() may be only the visible part.
    QString fullText() const { return m_fullText; }

private:
    QString m_fullText;
};
