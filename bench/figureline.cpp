/*
 * Formats a figure and its floor into one line on standard output.
 */
#include "figureline.h"

#include <cstdio>

void printFigure(const char *name, double value, double floor, const char *unit, int decimals)
{
    char ratio[32];
    if (floor > 0)
        std::snprintf(ratio, sizeof ratio, "%.2f", value / floor);
    else
        std::snprintf(ratio, sizeof ratio, "%s", value == floor ? "1.00" : "inf");
    std::printf("%s: %.*f %s | floor %.*f %s | ratio %s\n", name, decimals, value, unit, decimals, floor, unit, ratio);
    // Flushed so the line appears at once even when output goes to a pipe.
    std::fflush(stdout);
}
