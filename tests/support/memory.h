#pragma once
// How much memory the process holds, for the tests' leak checks and the benchmark's figures.
#include <QtGlobal>

// Resident set of the whole process after handing freed heap back to the system (Linux).
qint64 residentBytes();

// The most the process has held since the last resetPeakResident() (Linux; 0 elsewhere).
void resetPeakResident();
qint64 peakResidentBytes();
