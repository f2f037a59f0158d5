/*
 * Converts each non-empty text to the local 8-bit encoding for its stream.
 */
#include "usertext.h"

#include <cstdio>

namespace platform {

void tellUser(const QString &output, const QString &error, const QString &)
{
    if (!output.isEmpty())
        std::fputs(output.toLocal8Bit().constData(), stdout);
    if (!error.isEmpty())
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    // Redirected output may still be buffered here.
    std::fflush(stdout);
}

} // namespace platform
