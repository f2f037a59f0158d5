/*
 * Turns the program's arguments into a CommandLine value: either options to run with, or an exit
 * carrying the text to show. One function strips the arguments that belong to Qt, the other parses
 * a list with QCommandLineParser; neither calls the other or changes the list it is given. Parsing
 * checks first and fills in afterwards, and the first refusal ends it. Nothing is printed and the
 * process is not ended here: the caller acts on the outcome.
 */
#include "commandline.h"
#include "settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>

namespace {
// Set for a refused command line only; the help and version exits leave the code at its default.
constexpr int kUsageExit = 2;
// Lines read back per page: far more than anyone scrolls through, and still a bounded read.
constexpr int kMaxReplayLines = 1'000'000;

// Qt's own options, taken by QGuiApplication, QApplication and the X11 platform; one or two dashes.
const QStringList kToolkitOptionsWithValue {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "session", "display", "geometry", "title", "icon", "name", "visual", "im", "style", "stylesheet"};
// These take no value, so the argument after one of them is kept.
const QStringList kToolkitFlags {"reverse", "widgetcount", "sync", "nograb", "dograb"};
} // namespace

// Walks the list once and copies what is not Qt's, in order. For example {"app", "-style",
// "fusion", "--port", "778"} comes out as {"app", "--port", "778"}.
QStringList withoutToolkitOptions(const QStringList &arguments)
{
    QStringList out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // The first entry is the program itself and is kept whatever it looks like. Words without
        // a dash are kept too: the value of a Qt option never gets here, as the index has already
        // passed it.
        if (i == 0 || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("--")) {
            out.append(a);
            continue;
        }
        // Whether there is a "=" must be seen before the name is cut at it: "--style=fusion" gives
        // a value and the name "style", and then the next argument is not swallowed.
        QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        const bool hasValue = name.contains(QLatin1Char('='));
        name = name.section(QLatin1Char('='), 0, 0);
        if (name == QLatin1String("qmljsdebugger") || kToolkitFlags.contains(name))
            continue;
        if (kToolkitOptionsWithValue.contains(name)) {
            if (!hasValue && i + 1 == arguments.size())
                out.append(a); // as Qt does: without a value it is not Qt's
            else if (!hasValue)
                ++i; // its value
            continue;
        }
        out.append(a);
    }
    return out;
}

// Needs no application object for the parsing itself: parse() works on the list passed in and
// reports errors by its result, where process() would end the program.
CommandLine readCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A desktop chat client: three channels over one TCP connection."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions); // Qt's own -geometry etc.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("Fill the server address field with A (default 127.0.0.1)."),
                                     QStringLiteral("A"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Fill the port field with P (default 777)."),
                                  QStringLiteral("P"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Write every line filed or sent to DIR/<server>_<port>/<page>/<YYYY-MM-DD>.log."),
                                 QStringLiteral("DIR"));
    const QCommandLineOption replay(QStringLiteral("replay"),
                                    QStringLiteral("With --log, show each page's last N lines of the log again at start (default 1000, 0: none)."),
                                    QStringLiteral("N"));
    const QCommandLineOption reconnect(QStringLiteral("reconnect"),
                                       QStringLiteral("Reconnect after the server ends the connection (after 1, 2, 4 ... 60 s)."));
    const QCommandLineOption notify(QStringLiteral("notify"),
                                    QStringLiteral("Desktop notifications for every line (all), for mentions of you only (mentions) or none."),
                                    QStringLiteral("all|mentions|none"));
    const QCommandLineOption noNotify(QStringLiteral("no-notify"), QStringLiteral("No desktop notifications (as --notify none)."));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Keep the settings in FILE instead of the usual place."), QStringLiteral("FILE"));
    const QCommandLineOption noSettings(QStringLiteral("no-settings"),
                                        QStringLiteral("Read and write no settings file: the defaults only."));
    const QCommandLineOption nick(QStringLiteral("nick"),
                                  QStringLiteral("The nickname prompt opens holding NAME; with --connect, NAME is sent without it."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption connectAtStart(QStringLiteral("connect"), QStringLiteral("Connect at start, this once."));
    // Read apart by userGeometry(): where the window opens.
    QCommandLineOption geometry(QStringLiteral("geometry"), QString(), QStringLiteral("WxH+X+Y"));
    // Hidden, yet still declared: an undeclared option would make parse() fail. Its value is not
    // used here.
    geometry.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version, address, port, log, replay, reconnect, notify, noNotify, settings, noSettings, nick,
                       connectAtStart, geometry});

    // Filled step by step and returned on every path. A refusal can come after some options are
    // set (a good --replay, then a stray word), so the outcome has to be looked at before the
    // options.
    CommandLine out;
    auto usageError = [&](const QString &why) {
        out.outcome = CommandLine::Outcome::Exit;
        out.exitCode = kUsageExit;
        out.error = QStringLiteral("%1: %2 (see --help)").arg(QCoreApplication::applicationName(), why);
        return out;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // value() gives the last of several, so without this "--port 1 --port 2" would quietly mean 2.
    // Switches without a value may be repeated.
    for (const QCommandLineOption *o : {&address, &port, &log, &replay, &notify, &settings, &nick})
        if (parser.values(*o).size() > 1)
            return usageError(QStringLiteral("--%1 given more than once").arg(o->names().constLast()));
    const QString notifyChoice = parser.value(notify);
    if (parser.isSet(notify) && notifyChoice != QLatin1String("all") && notifyChoice != QLatin1String("mentions")
        && notifyChoice != QLatin1String("none"))
        return usageError(QStringLiteral("--notify takes all, mentions or none"));
    // "--notify none" with --no-notify says the same thing twice and passes.
    if (parser.isSet(notify) && parser.isSet(noNotify) && notifyChoice != QLatin1String("none"))
        return usageError(QStringLiteral("--notify %1 and --no-notify together").arg(notifyChoice));
    if (parser.isSet(log) && parser.value(log).isEmpty())
        return usageError(QStringLiteral("--log needs a folder"));
    if (parser.isSet(settings) && parser.value(settings).isEmpty())
        return usageError(QStringLiteral("--settings needs a file"));
    if (parser.isSet(settings) && parser.isSet(noSettings))
        return usageError(QStringLiteral("--settings and --no-settings together"));
    // size() counts UTF-16 units, so a character outside the basic plane counts as two.
    if (parser.isSet(nick) && (parser.value(nick).isEmpty() || parser.value(nick).size() > 255))
        return usageError(QStringLiteral("--nick takes a nickname of 1 to 255 characters"));
    if (parser.isSet(replay)) {
        bool ok = false;
        const QString text = parser.value(replay);
        const int n = text.toInt(&ok);
        // Digits only: no sign, no spaces, no other base.
        const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        // Each test catches something else: "99999999999" overflows and clears ok, "+5" converts
        // but is not all digits, "1000001" is over the limit. A minus sign fails the digits test,
        // so n is never negative; "007" passes as 7.
        if (!ok || !digits || n > kMaxReplayLines)
            return usageError(QStringLiteral("--replay takes a number of lines from 0 to %1").arg(kMaxReplayLines));
        out.options.replayLines = n;
        out.options.replayGiven = true;
    }
    // A word after a switch ends here too: --connect takes no value, so in "--connect server" the
    // word "server" is refused.
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
    // Comes after the checks, so "--help --replay x" reports the bad number instead of showing
    // help. With both --help and --version, help wins.
    if (parser.isSet(help)) {
        out.outcome = CommandLine::Outcome::Exit;
        // Read before the application object exists, the parser does not know the program's name.
        const QString program = QFileInfo(arguments.value(0)).fileName();
        out.output = parser.helpText().replace(QLatin1String("<executable_name>"),
                                               program.isEmpty() ? QCoreApplication::applicationName() : program);
        return out;
    }
    if (parser.isSet(version)) {
        out.outcome = CommandLine::Outcome::Exit;
        out.output = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
        return out;
    }
    // Only a given option is stored, so the others keep their defaults. An empty address counts as
    // given, and the port stays text, not checked as a number here.
    if (parser.isSet(address))
        out.options.address = parser.value(address);
    if (parser.isSet(port))
        out.options.port = parser.value(port);
    // A desktop entry passes "~/…" without a shell to expand it.
    if (parser.isSet(log))
        out.options.logDir = expandHome(parser.value(log));
    if (parser.isSet(settings))
        out.options.settingsFile = expandHome(parser.value(settings));
    out.options.noSettings = parser.isSet(noSettings);
    if (parser.isSet(nick))
        out.options.nickname = parser.value(nick);
    out.options.connect = parser.isSet(connectAtStart);
    out.options.reconnect = parser.isSet(reconnect);
    // With neither option notifyChoice is empty: not given, notify on, for every line. "--notify
    // mentions" sets all three; --no-notify alone sets only notifyGiven.
    out.options.notifyGiven = parser.isSet(notify) || parser.isSet(noNotify);
    out.options.notify = !parser.isSet(noNotify) && notifyChoice != QLatin1String("none");
    out.options.notifyMentionsOnly = notifyChoice == QLatin1String("mentions");
    return out;
}
