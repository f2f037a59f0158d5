/*
 * Picks the Russian word form that fits a count and joins it to the number.
 */
#include "newcount.h"

namespace newcount {

QString word(int count)
{
    // The remainder comes before the negation, so INT_MIN cannot overflow; 111 leaves 11 and takes
    // "новых", 121 leaves 21 and takes "новое".
    const int n = count < 0 ? -(count % 100) : count % 100;
    return n % 10 == 1 && n != 11 ? QStringLiteral("новое") : QStringLiteral("новых");
}

QString text(int count) { return QString::number(count) + QLatin1Char(' ') + word(count); }

QString mentionsText(int count)
{
    const int n = count < 0 ? -(count % 100) : count % 100;
    const char16_t *word = n % 10 == 1 && n != 11                        ? u"упоминание"
                           : n % 10 >= 2 && n % 10 <= 4 && (n < 12 || n > 14) ? u"упоминания"
                                                                          : u"упоминаний";
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf16(word);
}

} // namespace newcount
