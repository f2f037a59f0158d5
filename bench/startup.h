#pragma once
#include <QString>
#include <optional>

// Start-up is measured in child processes: the benchmark starts itself again with a flag, the
// child shows its window and reports how long after its start the first frame was painted.
constexpr const char *kStartupChildFlag = "--startup-child";

// Runs the child side when the arguments ask for it; returns its exit code, or nothing.
std::optional<int> runStartupChild(int argc, char **argv);

struct StartupFigures {
    double windowMs;
    double bareMs;
};
// Median over several runs of each, alternating.
StartupFigures measureStartup(const QString &program, int runs);
