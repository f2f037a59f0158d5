/*
 * Multiplies the resident page count from /proc/self/statm by the page size; the result is 0 if
 * reading fails or off Linux.
 */
#include "memory.h"

#ifdef Q_OS_LINUX
#include <cstdio>
#include <malloc.h>
#include <unistd.h>
#endif

qint64 residentBytes()
{
#ifdef Q_OS_LINUX
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * sysconf(_SC_PAGESIZE);
#else
    return 0;
#endif
}
