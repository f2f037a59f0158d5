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
    return ProcEntry().memoryPages().value(1) * sysconf(_SC_PAGESIZE);
#else
    return 0;
#endif
}
