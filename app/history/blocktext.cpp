#include "blocktext.h"

#include "cp1251.h"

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
