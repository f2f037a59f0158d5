#include "bytewidths.h"

#include "cp1251.h"

void ByteWidths::measure(const QFontMetrics &metrics, int pixels)
{
    m_limit = pixels > 0 ? pixels + pixels / 8 + 16 : INT_MAX;
    if (m_metrics && *m_metrics == metrics)
        return; // the same font: the same advances
    m_metrics = metrics;
    m_unmeasured = true;
}

void ByteWidths::measureNow() const
{
    m_unmeasured = false;
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        m_advance[size_t(b)] = quint16(qBound(0, m_metrics->horizontalAdvance(platform::decode1251(QByteArrayView(&byte, 1))), 0xFFFF));
    }
}
