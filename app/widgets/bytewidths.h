#pragma once
// widgets/: the one table of how wide each byte shows in a font (one byte is one character in
// this code page), and how far a line's bytes can show in a width: a row or a label decodes and
// shapes only that much.
#include <QByteArrayView>
#include <QFont>
#include <QtGlobal>
#include <array>
#include <climits>

class ByteWidths {
public:
    // The font and the width to fill (0: no limit). The bytes' characters are measured when a
    // count first needs them, once per font in the program (a window's lists and labels share
    // one): a list with nothing to show, as at start-up, measures nothing.
    void measure(const QFont &font, int pixels);
    // Another width in the same font: nothing to measure again.
    void setWidth(int pixels);
    // How many of the first `most` bytes can show: shaping may pull characters a little closer
    // than their advances add up to, so a few more than fit are kept. What a NUL does to the text
    // is the block text's rule, not the widths'.
    qsizetype fitting(QByteArrayView bytes, qsizetype most) const
    {
        if (m_unmeasured)
            measureNow();
        most = qMin(bytes.size(), most);
        int width = 0;
        qsizetype n = 0;
        for (; n < most && width <= m_limit; ++n)
            width += m_advance[quint8(bytes[n])];
        return n;
    }

private:
    void measureNow() const;

    QFont m_font;
    mutable std::array<quint16, 256> m_advance {};
    mutable bool m_unmeasured = false;
    int m_limit = INT_MAX;
};
