#include "blocktext.h"

#include "cp1251.h"

#include <cstring>

namespace {

// CR LF and a lone CR become '\n', in one pass in place: the text only shrinks.
QString oneKindOfBreak(QString text)
{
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

} // namespace

QByteArrayView blocktext::upToNul(QByteArrayView bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return nul >= 0 ? bytes.first(nul) : bytes;
}

QString blocktext::lineText(QByteArrayView bytes) { return platform::decode1251(upToNul(bytes)); }

QString blocktext::text(QByteArrayView bytes) { return oneKindOfBreak(lineText(bytes)); }

QString blocktext::text(QByteArrayView bytes, qsizetype most)
{
    // A NUL right after the last character that fits still ends the text: nothing is left out.
    const QByteArrayView head = upToNul(bytes.first(qMin(bytes.size(), most + 1)));
    const bool cut = head.size() > most;
    QString shown = text(head.first(qMin(head.size(), most)));
    if (cut)
        shown += QChar(0x2026);
    return shown;
}

QString blocktext::shownLineText(QByteArrayView bytes, qsizetype shown)
{
    return lineText(bytes.first(qBound(qsizetype(0), shown, bytes.size())));
}

QString blocktext::shownLines(QByteArrayView bytes, int lines, const Fitting &fit)
{
    if (bytes.size() <= 64)
        return text(bytes);
    BreakFinder breaks(bytes);
    QString shown;
    qsizetype start = 0;
    for (int line = 0; line < lines; ++line) {
        const qsizetype end = breaks.next(start);
        const bool last = end == bytes.size() || line + 1 == lines;
        const QByteArrayView whole = bytes.sliced(start, end - start);
        QByteArrayView part = whole.first(qBound(qsizetype(0), fit(whole), whole.size()));
        // A NUL ends the text: in the shown part always; past it only when a later line would show.
        const qsizetype nulShown = part.indexOf('\0');
        const bool nulAfter = nulShown < 0 && !last && whole.sliced(part.size()).indexOf('\0') >= 0;
        if (nulShown >= 0)
            part = part.first(nulShown);
        if (line)
            shown += QLatin1Char('\n');
        shown += platform::decode1251(part);
        if (last || nulShown >= 0 || nulAfter)
            break;
        start = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
    }
    return shown;
}
