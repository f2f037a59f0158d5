#include "Unit1.h"
#include "commandline.h"
#include "errorreport.h"
#include "firstframe.h"
#include "handlerguard.h"
#include "settings.h"
#include "usergeometry.h"
#include "usertext.h"

#include <QApplication>
#include <QLineEdit>

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("tagchat"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAGCHAT_VERSION));
    // Read before the application object, which needs a display: --help and a bad option do not.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QString title = platform::applicationTitleFor(arguments.value(0));
    auto endsHere = [&title](const CommandLine &c) {
        platform::tellUser(c.output, c.error, title);
        return c.outcome == CommandLine::Outcome::Exit;
    };
    const CommandLine early = readCommandLine(withoutToolkitOptions(arguments));
    if (endsHere(early))
        return early.exitCode;

    const std::optional<UserGeometry> asked = userGeometry(arguments);
    int toolkitArgc = takeGeometryOption(argc, argv);
    QApplication app(toolkitArgc, argv);
    // The values as the application has them: on Windows that is the command line as typed, where
    // the 8-bit argv may have lost characters.
    const CommandLine command = readCommandLine(QCoreApplication::arguments());
    if (endsHere(command))
        return command.exitCode;
    // Docks tie the window to its desktop entry by this name (and by the window class, which is
    // the application name: StartupWMClass in the entry).
    QGuiApplication::setDesktopFileName(QStringLiteral(TAGCHAT_APP_ID));

    const StartOptions &o = command.options;
    // Read before the first frame: the fields show what it holds.
    std::optional<QString> settingsFile;
    if (!o.noSettings)
        settingsFile = o.settingsFile ? *o.settingsFile : defaultSettingsPath();
    const SettingsRead read = settingsFile ? readSettings(*settingsFile) : SettingsRead();
    const Settings &s = read.values;

    int result;
    {
        TForm1 Form1;
        Form1.useSettings(settingsFile, s, read.clean(),
                          {o.address, o.port, o.nickname, asked.has_value(), o.logDir.has_value(), o.reconnect, !o.notify});
        if (o.reconnect)
            Form1.enableReconnect();
        if (asked)
            placeAsAsked(Form1, *asked);
        else
            Form1.placeAsRemembered();
        TForm1::LaterSetUp later;
        later.logFolder = o.logDir;
        if (!o.logDir && s.log && !s.logFolder.isEmpty())
            later.logFolder = expandHome(s.logFolder);
        later.replayLines = o.replayGiven ? o.replayLines : s.replayLines;
        later.notify = o.notify && s.notifications == Settings::Notifications::All;
        Form1.showThenSetUp(later);
        const QString report = settingsFile ? read.report(*settingsFile) : QString();
        const bool connect = o.connect || s.connectAtStart;
        std::optional<QString> nickname = o.nickname;
        if (!nickname && s.rememberNickname && !s.nickname.isEmpty())
            nickname = s.nickname;
        afterFirstFrame(&Form1, [&Form1, report, connect, nickname] {
            if (!report.isEmpty())
                platform::deliverError(report); // modal: what follows waits for it
            if (connect)
                platform::guarded([&] { Form1.connectAtStart(nickname); });
        });
        result = app.exec();
    } // destroying the window closes the connection
    return result;
}
