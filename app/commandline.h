#pragma once
// The program's command line: what the user may give at start, read before the window exists.
#include <QString>
#include <QStringList>
#include <optional>

struct StartOptions {
    std::optional<QString> address; // fills the address field instead of the designed default
    std::optional<QString> port;    // fills the port field, as typed
    std::optional<QString> logDir;  // files every line shown on a page under this folder
    int replayLines = 1000;         // with the log: each page's last lines shown again at start (0: none)
    bool replayGiven = false;       // --replay was there (else the settings' count, if any)
    bool reconnect = false;         // tries again by itself after a connection it did not end
    bool notify = true;             // desktop notifications for blocks that arrive unseen
    bool notifyMentionsOnly = false; // only for mentions of the user
    bool notifyGiven = false;       // --notify or --no-notify: the settings' choice does not count
    std::optional<QString> settingsFile; // the settings file instead of the usual one
    bool noSettings = false;        // no settings file read or written
    std::optional<QString> nickname; // the prompt opens holding it; with connect it is sent
    bool connect = false;           // connect at start, this once
};

struct CommandLine {
    enum class Outcome { Run, Exit } outcome = Outcome::Run;
    int exitCode = 0;
    QString output; // for standard output (help, version)
    QString error;  // for standard error, one clear line
    StartOptions options;
};

// The arguments without the toolkit's own options (-platform, -display, -style ...), which the
// application object takes for itself: so the command line can be read before there is one, and
// --help or a bad option never needs a display.
QStringList withoutToolkitOptions(const QStringList &arguments);

// Reads the arguments (program name first). Unknown options and missing values end the program
// with exit code 2; --help and --version end it with 0.
CommandLine readCommandLine(const QStringList &arguments);
