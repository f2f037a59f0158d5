// Port text typed by the user: the conversion must agree with a reference parser on every input,
// and its error text must be exact.
#include "apperror.h"
#include "fuzzcheck.h"
#include "strtoint.h"

#include <QString>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// A second, independently written parser of the same grammar:
//   ' '* [+-]? ( [0-9]+ | ('$'|'x'|'X'|"0x"|"0X") [0-9a-fA-F]+ )
// Decimal must fit qint32 with its sign; hexadecimal may use all 32 bits and is two's complement,
// negated on '-' with 32-bit wraparound.
std::optional<qint32> referenceParse(const std::u16string &s)
{
    size_t p = s.find_first_not_of(u' ');
    if (p == std::u16string::npos)
        return std::nullopt;
    const bool minus = s[p] == u'-';
    if (s[p] == u'-' || s[p] == u'+')
        ++p;
    const std::u16string rest = s.substr(p);

    bool hex = false;
    std::u16string digits = rest;
    if (!rest.empty() && (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X')) {
        hex = true;
        digits = rest.substr(1);
    } else if (rest.size() >= 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
        hex = true;
        digits = rest.substr(2);
    }
    if (digits.empty())
        return std::nullopt;
    for (char16_t c : digits) {
        const bool dec = c >= u'0' && c <= u'9';
        const bool hexLetter = (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!(dec || (hex && hexLetter)))
            return std::nullopt;
    }

    // Leading zeros never matter; past that, the digit count alone rules out most overflows.
    const size_t firstNonZero = digits.find_first_not_of(u'0');
    const std::u16string significant = firstNonZero == std::u16string::npos ? std::u16string() : digits.substr(firstNonZero);
    if (significant.size() > (hex ? 8u : 10u))
        return std::nullopt;
    unsigned long long magnitude = 0;
    for (char16_t c : significant) {
        int d;
        if (c <= u'9')
            d = c - u'0';
        else if (c >= u'a')
            d = c - u'a' + 10;
        else
            d = c - u'A' + 10;
        magnitude = magnitude * (hex ? 16 : 10) + unsigned(d);
    }

    if (hex) {
        const quint32 bits = quint32(magnitude); // at most 8 digits: always fits
        return qint32(minus ? quint32(0) - bits : bits);
    }
    const long long value = minus ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value < -2147483648LL || value > 2147483647LL)
        return std::nullopt;
    return qint32(value);
}

void checkText(const QString &text)
{
    const std::u16string s(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
    const std::optional<qint32> expected = referenceParse(s);
    const std::optional<qint32> got = platform::parseInteger(text);
    FUZZ_CHECK(got.has_value() == expected.has_value());
    if (expected)
        FUZZ_CHECK(*got == *expected);

    bool threw = false;
    try {
        const qint32 v = platform::StrToInt(text);
        FUZZ_CHECK(expected && v == *expected);
    } catch (const platform::AppError &e) {
        threw = true;
        const QString message = QLatin1Char('\'') + text + QLatin1String("' is not a valid integer value");
        FUZZ_CHECK(e.message() == message);
        // what() is a C string: the UTF-8 text up to any embedded NUL.
        FUZZ_CHECK(std::strcmp(e.what(), message.toUtf8().constData()) == 0);
    }
    FUZZ_CHECK(threw == !expected.has_value());
}

// Every 32-bit value written the ways a user might write it reads back as itself.
void checkRoundTrip(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    const quint32 bits = quint32(data[0]) | quint32(data[1]) << 8 | quint32(data[2]) << 16 | quint32(data[3]) << 24;
    const qint32 v = qint32(bits);
    FUZZ_CHECK(platform::parseInteger(QString::number(v)) == v);
    FUZZ_CHECK(platform::parseInteger(QLatin1String("  +") + QString::number(v)) == (v < 0 ? std::nullopt : std::optional<qint32>(v)));
    FUZZ_CHECK(platform::parseInteger(QLatin1Char('$') + QString::number(bits, 16)) == v);
    FUZZ_CHECK(platform::parseInteger(QLatin1String("0X") + QString::number(bits, 16).toUpper()) == v);
    FUZZ_CHECK(platform::parseInteger(QLatin1String("-x") + QString::number(bits, 16)) == qint32(quint32(0) - bits));
    // One past each decimal limit is refused.
    if (v == std::numeric_limits<qint32>::max())
        FUZZ_CHECK(!platform::parseInteger(QStringLiteral("2147483648")));
    if (v == std::numeric_limits<qint32>::min())
        FUZZ_CHECK(!platform::parseInteger(QStringLiteral("-2147483649")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A leading 'U' means the rest is UTF-16LE (any code unit, to catch look-alike digits);
    // otherwise the whole input is Latin-1, which keeps seeds readable.
    QString text;
    if (size > 0 && data[0] == 'U') {
        for (size_t i = 1; i + 1 < size; i += 2)
            text.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
    } else {
        text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    }
    checkText(text);
    checkRoundTrip(data, size);
    return 0;
}
