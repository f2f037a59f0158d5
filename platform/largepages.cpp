/*
 * Shrinks a range to the whole large pages inside it and advises Linux to back those with large
 * pages.
 */
#include "largepages.h"

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace platform {

void preferLargePages(void *data, qsizetype size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    const quintptr mask = quintptr(kLargePageBytes) - 1;
    // 3 MiB starting at 1 MiB becomes 2 to 4 MiB.
    const quintptr begin = (quintptr(data) + mask) & ~mask;
    const quintptr end = (quintptr(data) + quintptr(size)) & ~mask;
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

} // namespace platform
