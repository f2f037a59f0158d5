#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {
constexpr int kUsageExit = 2;
}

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
    const QCommandLineOption reconnect(QStringLiteral("reconnect"),
                                       QStringLiteral("Reconnect after the server ends the connection (after 1, 2, 4 ... 60 s)."));
    const QCommandLineOption noNotify(QStringLiteral("no-notify"), QStringLiteral("No desktop notifications."));
    // Qt takes -geometry itself on X11; elsewhere it is left to us and means nothing.
    QCommandLineOption geometry(QStringLiteral("geometry"), QString(), QStringLiteral("WxH+X+Y"));
    geometry.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version, address, port, log, reconnect, noNotify, geometry});

    CommandLine out;
    auto usageError = [&](const QString &why) {
        out.outcome = CommandLine::Outcome::Exit;
        out.exitCode = kUsageExit;
        out.error = QStringLiteral("%1: %2 (see --help)").arg(QCoreApplication::applicationName(), why);
        return out;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    for (const QCommandLineOption *o : {&address, &port, &log})
        if (parser.values(*o).size() > 1)
            return usageError(QStringLiteral("--%1 given more than once").arg(o->names().constLast()));
    if (parser.isSet(log) && parser.value(log).isEmpty())
        return usageError(QStringLiteral("--log needs a folder"));
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(help)) {
        out.outcome = CommandLine::Outcome::Exit;
        out.output = parser.helpText();
        return out;
    }
    if (parser.isSet(version)) {
        out.outcome = CommandLine::Outcome::Exit;
        out.output = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
        return out;
    }
    if (parser.isSet(address))
        out.options.address = parser.value(address);
    if (parser.isSet(port))
        out.options.port = parser.value(port);
    if (parser.isSet(log))
        out.options.logDir = parser.value(log);
    out.options.reconnect = parser.isSet(reconnect);
    out.options.notify = !parser.isSet(noNotify);
    return out;
}
