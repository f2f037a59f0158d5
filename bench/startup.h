#pragma once
#include <QString>
#include <memory>
#include <optional>

class QWidget;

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

// The floor's window: the main window's widgets at the same places in the same face, and
// nothing behind them (no socket, no models, no timers, no handlers).
std::unique_ptr<QWidget> bareWindow();
