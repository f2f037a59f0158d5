#include "bytewidths.h"

#include "cp1251.h"

#include <QFontMetrics>

void ByteWidths::setWidth(int pixels) { m_limit = pixels > 0 ? pixels + pixels / 8 + 16 : INT_MAX; }

void ByteWidths::measure(const QFontMetrics &metrics, int pixels)
{
    setWidth(pixels);
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        m_advance[size_t(b)] = quint16(qBound(0, metrics.horizontalAdvance(platform::decode1251(QByteArrayView(&byte, 1))), 0xFFFF));
    }
}
