#pragma once
// Wake-ups while nothing happens: the window connected and idle, no alert, tray and notifications
// on, against the bare window with a connected socket, each a child process of its own that
// counts its own context switches (all its threads, those that ended included) over a quiet time.
#include "feeder.h"

#include <QString>
#include <optional>

constexpr const char *kIdleChildFlag = "--idle-child";

// Runs the child side when the arguments ask for it; returns its exit code, or nothing.
std::optional<int> runIdleChild(int argc, char **argv);

struct IdleFigures {
    double windowPerSec = -1;
    double barePerSec = -1;
};
// One child of each over seconds of quiet; both connect to the feeder.
IdleFigures measureIdle(const QString &program, Feeder &feeder, int seconds);
