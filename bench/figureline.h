#pragma once
// The one figure line both benchmark programs print:
// "<name>: <value> <unit> | floor <value> <unit> | ratio <value/floor>". A floor of 0 gives the
// ratio "1.00" when the value is 0 too and "inf" otherwise, never a ratio that reads as a win.
void printFigure(const char *name, double value, double floor, const char *unit, int decimals = 1);
