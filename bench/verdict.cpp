/*
 * Prints a failure and counts it; control returns to the caller, and nothing here resets the
 * count.
 */
#include "verdict.h"

#include <cstdarg>
#include <cstdio>

namespace {
int g_failures = 0;
}

void failRun(const char *format, ...)
{
    std::fputs("[bench] FAILED: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    ++g_failures;
}

int runFailures() { return g_failures; }
