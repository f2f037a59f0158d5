#pragma once
// Text for the user before there is a window (--help, --version, a command-line error), where the
// user can see it: standard output or error where the program has them (a terminal, a redirect),
// else on Windows the console it was started from, else a message box with the same text.
#include <QString>

namespace platform {

// output for standard output, error (one line, without its line end) for standard error; either may
// be empty. title captions the box where one is needed.
void tellUser(const QString &output, const QString &error, const QString &title);

} // namespace platform
