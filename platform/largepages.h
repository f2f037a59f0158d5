#pragma once
// Memory that a flood fills fast: untouched memory asked to be backed by large pages where the
// system has them, so filling it costs one page fault per 2 MiB instead of one per 4 KiB.
#include <QtGlobal>

namespace platform {

inline constexpr qsizetype kLargePageBytes = qsizetype(2) << 20;

// Only a hint, for the whole large pages inside [data, data + size); memory already touched or a
// system without them is left as it is.
void preferLargePages(void *data, qsizetype size);

} // namespace platform
