/*
 * Looks up strerror's text and decodes it from the locale's encoding.
 */
#include "syserror.h"

#include <cstring>

namespace platform::sys {

QString errorDescription(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

} // namespace platform::sys
