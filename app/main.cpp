#include "Unit1.h"
#include "commandline.h"
#include "errorreport.h"
#include "startwindow.h"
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

    int result;
    {
        TForm1 Form1;
        startWindow(Form1, command.options, asked);
        result = app.exec();
    } // destroying the window closes the connection
    return result;
}
