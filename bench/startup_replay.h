#pragma once
// Start-up with --log over logs of 1 GB per page, against start-up without --log, in child
// processes as for startup.h: each child shows its window and reports when the first frame was
// painted, and, with the log, when a frame showed each page's last lines read back.
#include <QString>
#include <optional>

constexpr const char *kStartupReplayChildFlag = "--startup-replay-child";

// Runs the child side when the arguments ask for it; returns its exit code, or nothing.
std::optional<int> runStartupReplayChild(int argc, char **argv);

struct StartupReplayFigures {
    double plainMs = -1;      // first frame, no log
    double firstFrameMs = -1; // first frame, with the log
    double replayedMs = -1;   // the first frame that shows the lines read back on every page
    double plainPeakMb = -1;  // the most the process held, no log
    double logPeakMb = -1;    // the same, with the log
};
// Medians over several runs of each, alternating; the logs are made once, in a temporary folder.
// With zerosAfter each page's file holds its lines and then 2 GB of zeros (a hole), as a crash
// leaves it, instead of 1 GB with the lines at the end.
StartupReplayFigures measureStartupReplay(const QString &program, int runs, bool zerosAfter = false);
