#include "newcount.h"

namespace newcount {

QString word(int count)
{
    const int n = count < 0 ? -(count % 100) : count % 100;
    return n % 10 == 1 && n != 11 ? QStringLiteral("новое") : QStringLiteral("новых");
}

QString text(int count) { return QString::number(count) + QLatin1Char(' ') + word(count); }

} // namespace newcount
