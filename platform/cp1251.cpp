#include "cp1251.h"
#include <array>

namespace platform {

namespace {

// Unicode of the bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

struct ReverseTable {
    // Unicode -> byte for everything the high half maps to; small enough to index directly.
    std::array<unsigned char, 0x2200> byteOf{};
    constexpr ReverseTable()
    {
        for (int i = 0; i < 128; ++i)
            byteOf[kHigh[i]] = static_cast<unsigned char>(0x80 + i);
    }
};
constexpr ReverseTable kReverse;

} // namespace

QString decode1251(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *dst++ = b < 0x80 ? char16_t(b) : kHigh[b - 0x80];
    }
    return out;
}

QByteArray encode1251(QStringView text)
{
    // Written through a pointer: a megabyte of text is encoded at a key press in the find bar.
    QByteArray out(text.size(), Qt::Uninitialized);
    char *dst = out.data();
    const char16_t *src = text.utf16();
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const char16_t u = src[i];
        if (u < 0x80) {
            *dst++ = char(u);
        } else if (u < kReverse.byteOf.size() && kReverse.byteOf[u]) {
            *dst++ = char(kReverse.byteOf[u]);
        } else {
            // One '?' per character, so a surrogate pair is one character.
            if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(src[i + 1]))
                ++i;
            *dst++ = '?';
        }
    }
    out.truncate(dst - out.constData());
    return out;
}

const std::array<quint8, 256> &fold1251Table()
{
    static const std::array<quint8, 256> table = [] {
        std::array<quint8, 256> t {};
        for (int b = 0; b < 256; ++b)
            t[size_t(b)] = quint8(b);
        for (int b = 'A'; b <= 'Z'; ++b)
            t[size_t(b)] = quint8(b + 0x20);
        for (int b = 0xC0; b <= 0xDF; ++b)
            t[size_t(b)] = quint8(b + 0x20);
        t[0xA8] = 0xB8; // Ё
        return t;
    }();
    return table;
}

QByteArray fold1251(QByteArrayView bytes)
{
    const std::array<quint8, 256> &fold = fold1251Table();
    QByteArray out(bytes.size(), Qt::Uninitialized);
    char *to = out.data();
    for (const char c : bytes)
        *to++ = char(fold[quint8(c)]);
    return out;
}

} // namespace platform
