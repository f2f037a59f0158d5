#include "Unit1.h"
#include "commandline.h"
#include "notifier.h"
#include "programicon.h"
#include "trayicon.h"

#include <QApplication>
#include <QLineEdit>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tagchat"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAGCHAT_VERSION));
    // Docks tie the window to its desktop entry by this name (and by the window class, which is
    // the application name: StartupWMClass in the entry).
    QGuiApplication::setDesktopFileName(QStringLiteral(TAGCHAT_APP_ID));
    QApplication::setWindowIcon(programIcon());
    const CommandLine command = readCommandLine(QCoreApplication::arguments());
    if (!command.output.isEmpty())
        std::fputs(command.output.toLocal8Bit().constData(), stdout);
    if (!command.error.isEmpty())
        std::fprintf(stderr, "%s\n", command.error.toLocal8Bit().constData());
    if (command.outcome == CommandLine::Outcome::Exit)
        return command.exitCode;

    int result;
    {
        TForm1 Form1;
        if (command.options.address)
            Form1.Edit1->setText(*command.options.address);
        if (command.options.port)
            Form1.Edit2->setText(*command.options.port);
        if (command.options.logDir)
            Form1.enableLog(*command.options.logDir);
        if (command.options.reconnect)
            Form1.enableReconnect();
        Form1.trayIcon()->show();
        if (command.options.notify) {
            Form1.notifier()->setSink(desktopNotifications(Form1.trayIcon()));
            Form1.notifier()->setEnabled(true);
        }
        Form1.show();
        result = app.exec();
    } // destroying the window closes the connection
    return result;
}
