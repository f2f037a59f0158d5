#include "bytewidths.h"

#include "cp1251.h"

#include <QFontMetrics>
#include <QHash>

void ByteWidths::setWidth(int pixels) { m_limit = pixels > 0 ? pixels + pixels / 8 + 16 : INT_MAX; }

void ByteWidths::measure(const QFont &font, int pixels)
{
    setWidth(pixels);
    m_font = font;
    m_unmeasured = true;
}

void ByteWidths::measureNow() const
{
    // Shaping 256 characters takes a millisecond or more, which every list and label of every
    // window would pay again for the same font. The widgets live on the one GUI thread.
    static QHash<QString, std::array<quint16, 256>> measured;
    const QFontMetrics metrics(m_font);
    const QString key = m_font.key() + QLatin1Char('@') + QString::number(metrics.fontDpi());
    auto known = measured.constFind(key);
    if (known == measured.constEnd()) {
        std::array<quint16, 256> advance {};
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            advance[size_t(b)] = quint16(qBound(0, metrics.horizontalAdvance(platform::decode1251(QByteArrayView(&byte, 1))), 0xFFFF));
        }
        known = measured.insert(key, advance);
    }
    m_advance = *known;
    m_unmeasured = false;
}
