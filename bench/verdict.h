#pragma once
// A figure whose work did not happen as claimed fails the whole run, with a message.

// Prints "[bench] FAILED: ..." on standard error and marks the run failed.
void failRun(const char *format, ...) __attribute__((format(printf, 1, 2)));
int runFailures();
