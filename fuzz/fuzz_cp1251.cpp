// Windows-1251 at the widget edge: bytes from the wire, and whatever text a user can type or paste.
#include "cp1251.h"
#include "fuzzcheck.h"

#include <QString>
#include <array>
#include <cerrno>
#include <iconv.h>

namespace {

// The code page as the C library knows it, built once. 0x98 is unassigned there; ours keeps it as
// U+0098 so that no byte is lost.
struct Reference {
    std::array<char16_t, 256> unicodeOf{};
    std::array<int, 0x10000> byteOf{}; // -1: not in the code page

    Reference()
    {
        byteOf.fill(-1);
        iconv_t cd = iconv_open("UTF-16LE", "CP1251");
        if (cd == iconv_t(-1)) {
            std::fprintf(stderr, "iconv cannot convert from CP1251 (glibc gconv modules missing?)\n");
            std::abort();
        }
        for (int b = 0; b < 256; ++b) {
            char in = char(b);
            unsigned char out[4] = {};
            char *inp = &in, *outp = reinterpret_cast<char *>(out);
            size_t inLeft = 1, outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
            char16_t u;
            if (r == size_t(-1)) {
                FUZZ_CHECK(b == 0x98 && errno == EILSEQ);
                u = 0x0098;
            } else {
                FUZZ_CHECK(outLeft == 2);
                u = char16_t(out[0] | (out[1] << 8));
            }
            unicodeOf[size_t(b)] = u;
            FUZZ_CHECK(byteOf[u] == -1); // one byte per character
            byteOf[u] = b;
        }
        iconv_close(cd);
    }
};

const Reference &reference()
{
    static const Reference r;
    return r;
}

void checkDecode(const uint8_t *data, size_t size)
{
    const Reference &ref = reference();
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = platform::decode1251(bytes);
    FUZZ_CHECK(text.size() == bytes.size());
    for (qsizetype i = 0; i < text.size(); ++i)
        FUZZ_CHECK(text[i].unicode() == ref.unicodeOf[data[i]]);
    // Lossless: whatever arrives can be shown and sent back unchanged.
    FUZZ_CHECK(platform::encode1251(text) == bytes);
}

void checkEncode(const uint8_t *data, size_t size)
{
    const Reference &ref = reference();
    // The input as UTF-16LE code units: surrogate pairs, lone surrogates, anything.
    QString text;
    text.reserve(qsizetype(size / 2));
    for (size_t i = 0; i + 1 < size; i += 2)
        text.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));

    const QByteArray out = platform::encode1251(text);

    qsizetype codePoints = 0;
    qsizetype j = 0; // position in out
    for (qsizetype i = 0; i < text.size(); ++i, ++j, ++codePoints) {
        FUZZ_CHECK(j < out.size()); // exactly one byte per code point
        char32_t cp = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        const auto byte = static_cast<unsigned char>(out[j]);
        const int expected = cp < 0x10000 ? ref.byteOf[cp] : -1;
        if (expected >= 0)
            FUZZ_CHECK(byte == expected); // '?' only for '?' itself among mappable characters
        else
            FUZZ_CHECK(byte == '?');
    }
    FUZZ_CHECK(out.size() == codePoints);

    // What was sent decodes to what the code page can show of it, and encodes the same again.
    FUZZ_CHECK(platform::encode1251(platform::decode1251(out)) == out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkDecode(data, size);
    checkEncode(data, size);
    return 0;
}
