#include "rawlabel.h"
#include "cp1251.h"

#include <cstring>

namespace {
// More than any screen shows: the rest of a huge block is kept, not laid out.
constexpr int kShownLines = 200;
constexpr qsizetype kShownLineLength = 1000;

QString visiblePart(const QString &text)
{
    if (text.size() <= kShownLineLength)
        return text;
    QString shown;
    qsizetype start = 0;
    for (int line = 0; line < kShownLines && start <= text.size(); ++line) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        if (line)
            shown += QLatin1Char('\n');
        shown += QStringView(text).mid(start, qMin(end - start, kShownLineLength));
        start = end + 1;
    }
    return shown;
}

QByteArrayView upToNul(QByteArrayView bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return nul >= 0 ? bytes.first(nul) : bytes;
}

// Where the next CR or LF is at or after a position; each kind is searched for only once it has
// been passed, so finding every break of a block reads it once.
class BreakFinder {
public:
    explicit BreakFinder(QByteArrayView bytes) : m_bytes(bytes) {}
    qsizetype next(qsizetype from)
    {
        if (m_cr < from)
            m_cr = find('\r', from);
        if (m_lf < from)
            m_lf = find('\n', from);
        return qMin(m_cr, m_lf);
    }

private:
    qsizetype find(char c, qsizetype from) const
    {
        const void *hit = std::memchr(m_bytes.data() + from, c, size_t(m_bytes.size() - from));
        return hit ? static_cast<const char *>(hit) - m_bytes.data() : m_bytes.size();
    }
    QByteArrayView m_bytes;
    qsizetype m_cr = -1;
    qsizetype m_lf = -1;
};

// The visible part of blockText(), made from the bytes of those lines only.
QString visiblePartOfBlock(QByteArrayView bytes)
{
    if (bytes.size() <= kShownLineLength)
        return RawLabel::blockText(bytes);
    BreakFinder breaks(bytes);
    QString shown;
    qsizetype start = 0;
    for (int line = 0; line < kShownLines; ++line) {
        const qsizetype end = breaks.next(start);
        if (line)
            shown += QLatin1Char('\n');
        shown += platform::decode1251(bytes.sliced(start, qMin(end - start, kShownLineLength)));
        if (end == bytes.size())
            break;
        start = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
    }
    return shown;
}
} // namespace

RawLabel::RawLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText); // server text is data, never markup
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QString RawLabel::blockText(QByteArrayView block)
{
    QString text = platform::decode1251(upToNul(block));
    // One pass, in place: the text only shrinks.
    QChar *d = text.data();
    const qsizetype n = text.size();
    qsizetype out = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (d[i] == QLatin1Char('\r')) {
            d[out++] = QLatin1Char('\n');
            if (i + 1 < n && d[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            d[out++] = d[i];
        }
    }
    text.truncate(out);
    return text;
}

void RawLabel::setBlock(const QByteArray &block)
{
    m_block = block;
    m_text.clear();
    m_holdsBlock = true;
    setText(visiblePartOfBlock(upToNul(block)));
    adjustSize();
}

void RawLabel::setRawText(const QString &text)
{
    m_block.clear();
    m_text = text;
    m_holdsBlock = false;
    setText(visiblePart(text));
    adjustSize();
}

QString RawLabel::fullText() const { return m_holdsBlock ? blockText(m_block) : m_text; }
