/*
 * Reads the process's resident memory, now and at its peak, from the kernel's accounts under
 * /proc; off Linux the figures are 0.
 */
#include "memory.h"
#include "procfs.h"

#ifdef Q_OS_LINUX
#include <malloc.h>
#include <unistd.h>
#endif

qint64 residentBytes()
{
#ifdef Q_OS_LINUX
    malloc_trim(0);
    // Field 1 of statm counts resident pages: 2000 pages of 4096 bytes give 8192000, and a missing
    // field gives 0.
    return ProcEntry().memoryPages().value(1) * sysconf(_SC_PAGESIZE);
#else
    return 0;
#endif
}

void resetPeakResident()
{
#ifdef Q_OS_LINUX
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f); // the peak starts again from what is held now
        std::fclose(f);
    }
#endif
}

qint64 peakResidentBytes()
{
#ifdef Q_OS_LINUX
    qint64 kb = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1)
                break;
        std::fclose(f);
    }
    return kb * 1024;
#else
    return 0;
#endif
}
