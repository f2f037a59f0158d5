/*
 * Scans the text left to right with one index: spaces, sign, hexadecimal prefix, then digits up to
 * the very end. parseInteger reports bad input as an empty optional, and StrToInt turns that into
 * an AppError.
 */
#include "strtoint.h"
#include "apperror.h"

namespace platform {

namespace {
int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}
} // namespace

std::optional<qint32> parseInteger(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return std::nullopt; // no digits at all

    quint64 value = 0;
    // The sign widens only the decimal limit: "-2147483648" passes and "2147483648" does not.
    const quint64 limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < n; ++i) {
        const int d = hex ? hexDigit(text[i]) : (text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9') ? text[i].unicode() - '0' : -1);
        // Trailing spaces end up here too, so "12 " is rejected.
        if (d < 0)
            return std::nullopt;
        // Checking the limit after every digit keeps value within 32 bits before the next
        // multiplication, so the 64-bit sum cannot wrap.
        value = value * (hex ? 16 : 10) + quint64(d);
        if (value > limit)
            return std::nullopt;
    }
    // Two's complement on 32 bits, for the sign as well as for large hexadecimal values.
    quint32 bits = quint32(value);
    // Unsigned negation wraps modulo 2^32: "-$FFFFFFFF" leaves bits at 1, so the result is 1.
    if (negative)
        bits = 0u - bits;
    return qint32(bits);
}

qint32 StrToInt(const QString &text)
{
    if (auto v = parseInteger(text))
        return *v;
    throw AppError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

} // namespace platform
