// What the command line gives the program, and what the real program does with a bad one.
#include "commandline.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

// Feeds argument lists to readCommandLine and withoutToolkitOptions, then starts the real
// executable to see that it acts on the same answers. The first tests are table-driven: QTest runs
// a _data slot, then calls the slot of the same name once per row, which fetches the columns by
// name. They share no state beyond the application name set before the first test. The last two
// tests look only at exit codes and the text on standard output and standard error, so they depend
// on the exact wording of some messages.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots. Without it Qt would fall back to the name of the test
    // executable.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("tagchat")); }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("logDir");
        QTest::addColumn<bool>("reconnect");
        QTest::addColumn<bool>("notify");
        // A null QString, which compares equal to an empty one. The test reads absent options
        // through value_or(QString()), so "not given" matches this.
        const QString none;
        // Fills the args column and returns the row, so that the seven remaining values can be
        // streamed after it. They must follow the order and types of the addColumn calls, because
        // QTest checks each value against its column.
        auto row = [](const char *name, const QStringList &args) -> QTestData & { return QTest::newRow(name) << args; };
        row("nothing: designed defaults, no log, no reconnect", {}) << true << 0 << none << none << none << false << true;
        row("both fields", {"--address", "::1", "--port", "$309"}) << true << 0 << "::1" << "$309" << none << false << true;
        // The space must survive: the port is kept as text, " 777", neither trimmed nor turned
        // into a number at this stage. "$309" in the row above stays as typed for the same reason.
        row("equals form, text as typed", {"--port= 777"}) << true << 0 << none << " 777" << none << false << true;
        // The option and its value are accepted but leave no trace in the options, so the expected
        // values equal those of the empty command line.
        row("X11 geometry left over", {"-geometry", "300x500+10+10"}) << true << 0 << none << none << none << false << true;
        row("log folder", {"--log", "/tmp/chat log"}) << true << 0 << none << none << "/tmp/chat log" << false << true;
        row("reconnect", {"--reconnect"}) << true << 0 << none << none << none << true << true;
        row("no notifications", {"--no-notify"}) << true << 0 << none << none << none << false << false;
        row("notify all", {"--notify", "all"}) << true << 0 << none << none << none << false << true;
        row("notify mentions", {"--notify=mentions"}) << true << 0 << none << none << none << false << true;
        row("notify none", {"--notify", "none"}) << true << 0 << none << none << none << false << false;
        // Two options that agree are accepted; the pair "--notify all" with "--no-notify"
        // contradicts itself and is refused with code 2.
        row("notify none and no-notify", {"--notify", "none", "--no-notify"}) << true << 0 << none << none << none << false << false;
        // In rows that don't run, the test returns before it reads the options, so the columns
        // after the exit code are only fillers here.
        row("notify loud", {"--notify", "loud"}) << false << 2 << none << none << none << false << true;
        row("notify in capitals", {"--notify", "ALL"}) << false << 2 << none << none << none << false << true;
        row("notify all and no-notify", {"--notify", "all", "--no-notify"}) << false << 2 << none << none << none << false << true;
        row("notify twice", {"--notify", "all", "--notify", "none"}) << false << 2 << none << none << none << false << true;
        row("all together", {"--log=d", "--reconnect", "--no-notify", "--port", "1"}) << true << 0 << none << "1" << "d" << true << false;
        // Help and version are the cases that end the program without being errors: runs is false,
        // yet the exit code is 0.
        row("help", {"--help"}) << false << 0 << none << none << none << false << true;
        row("version", {"--version"}) << false << 0 << none << none << none << false << true;
        row("unknown option", {"--bogus"}) << false << 2 << none << none << none << false << true;
        row("missing value", {"--port"}) << false << 2 << none << none << none << false << true;
        row("log without a folder", {"--log"}) << false << 2 << none << none << none << false << true;
        row("log with an empty folder", {"--log="}) << false << 2 << none << none << none << false << true;
        row("reconnect takes no value", {"--reconnect=yes"}) << false << 2 << none << none << none << false << true;
        row("repeated option", {"--port", "1", "--port", "2"}) << false << 2 << none << none << none << false << true;
        row("repeated log", {"--log", "a", "--log", "b"}) << false << 2 << none << none << none << false << true;
        row("stray argument", {"127.0.0.1"}) << false << 2 << none << none << none << false << true;
    }
    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, runs);
        QFETCH(int, exitCode);
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, logDir);
        QFETCH(bool, reconnect);
        QFETCH(bool, notify);
        // The list starts with the program name, as an argument vector does, and the options
        // follow it.
        const CommandLine c = readCommandLine(QStringList{"tagchat"} + args);
        QCOMPARE(c.outcome == CommandLine::Outcome::Run, runs);
        QCOMPARE(c.exitCode, exitCode);
        // An error text must be present exactly when the exit code is not 0, so --help and
        // --version must leave it empty.
        QCOMPARE(c.error.isEmpty(), exitCode == 0);
        QVERIFY(!c.error.contains(QLatin1Char('\n')));
        if (!runs)
            return;
        QCOMPARE(c.options.address.value_or(QString()), address);
        QCOMPARE(c.options.port.value_or(QString()), port);
        QCOMPARE(c.options.logDir.value_or(QString()), logDir);
        QCOMPARE(c.options.reconnect, reconnect);
        QCOMPARE(c.options.notify, notify);
        // The joined string is searched because "--notify=mentions" is one list element and would
        // not equal "--notify". "--no-notify" needs its own check, as it does not contain the text
        // "--notify".
        QCOMPARE(c.options.notifyGiven, args.contains(QStringLiteral("--no-notify")) || args.join(' ').contains(QStringLiteral("--notify")));
        QCOMPARE(c.options.notifyMentionsOnly, args.contains(QStringLiteral("--notify=mentions")));
    }

    // --replay N: how many of each page's last lines the log shows again at start.
    void replayLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("lines"); // -1: the program does not run
        QTest::newRow("default") << QStringList{"--log", "d"} << 1000;
        QTest::newRow("off") << QStringList{"--log", "d", "--replay", "0"} << 0;
        QTest::newRow("five") << QStringList{"--replay=5", "--log", "d"} << 5;
        // The upper limit is inclusive: 1000000 runs and 1000001 is refused. The option is also
        // accepted without --log.
        QTest::newRow("the most") << QStringList{"--replay", "1000000"} << 1000000;
        QTest::newRow("too many") << QStringList{"--replay", "1000001"} << -1;
        QTest::newRow("negative") << QStringList{"--replay", "-1"} << -1;
        // A sign is refused even where the number would be in range, so "+5" is not another way to
        // write 5.
        QTest::newRow("a sign") << QStringList{"--replay", "+5"} << -1;
        QTest::newRow("not a number") << QStringList{"--replay", "all"} << -1;
        QTest::newRow("empty") << QStringList{"--replay="} << -1;
        // Larger than a 32-bit int can hold (2147483647), so it has to be refused and not wrapped
        // into some value that looks valid.
        QTest::newRow("past int") << QStringList{"--replay", "99999999999"} << -1;
        QTest::newRow("repeated") << QStringList{"--replay", "1", "--replay", "2"} << -1;
    }
    void replayLines()
    {
        QFETCH(QStringList, args);
        QFETCH(int, lines);
        const CommandLine c = readCommandLine(QStringList{"tagchat"} + args);
        // Zero counts as running, since "--replay 0" is a valid choice; only -1 marks a refusal.
        QCOMPARE(c.outcome == CommandLine::Outcome::Run, lines >= 0);
        if (lines < 0) {
            QCOMPARE(c.exitCode, 2);
            QVERIFY2(c.error.contains(QLatin1String("--replay")), qPrintable(c.error));
            return;
        }
        QCOMPARE(c.options.replayLines, lines);
    }

    // The settings' own options; a folder or file given as ~/... is under the home folder.
    void settingsOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // empty: the program runs
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("noSettings");
        QTest::addColumn<QString>("nick");
        QTest::addColumn<bool>("connect");
        const QString none, home = QDir::homePath();
        QTest::newRow("none") << QStringList {} << none << none << false << none << false;
        QTest::newRow("a file") << QStringList {"--settings", "/tmp/t.conf"} << none << "/tmp/t.conf" << false << none << false;
        // No shell touches these arguments, so the expansion of ~ has to come from the code under
        // test.
        QTest::newRow("a file under ~") << QStringList {"--settings=~/t.conf"} << none << home + "/t.conf" << false << none << false;
        QTest::newRow("no settings") << QStringList {"--no-settings"} << none << none << true << none << false;
        QTest::newRow("nick and connect") << QStringList {"--nick", "Пётр", "--connect"} << none << none << false << "Пётр" << true;
        // A nickname of two spaces is kept unchanged, while an empty one is refused further down.
        QTest::newRow("a nick of spaces") << QStringList {"--nick", "  "} << none << none << false << "  " << false;
        // The error column holds a fragment that the message must contain, not the whole message.
        QTest::newRow("both settings options") << QStringList {"--settings", "a", "--no-settings"} << "--no-settings" << none << false << none << false;
        QTest::newRow("empty file") << QStringList {"--settings="} << "--settings" << none << false << none << false;
        QTest::newRow("empty nick") << QStringList {"--nick="} << "--nick" << none << false << none << false;
        QTest::newRow("nick too long") << QStringList {"--nick", QString(256, 'n')} << "--nick" << none << false << none << false;
        QTest::newRow("two files") << QStringList {"--settings", "a", "--settings", "b"} << "--settings" << none << false << none << false;
        QTest::newRow("connect takes no value") << QStringList {"--connect=yes"} << "connect" << none << false << none << false;
    }
    void settingsOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(QString, file);
        QFETCH(bool, noSettings);
        QFETCH(QString, nick);
        QFETCH(bool, connect);
        const CommandLine c = readCommandLine(QStringList {"tagchat"} + args);
        // A non-empty fragment selects the refusal path, and the remaining columns of that row are
        // not compared.
        if (!error.isEmpty()) {
            QCOMPARE(c.exitCode, 2);
            QVERIFY2(c.error.contains(error), qPrintable(c.error));
            return;
        }
        QCOMPARE(c.outcome, CommandLine::Outcome::Run);
        QCOMPARE(c.options.settingsFile.value_or(QString()), file);
        QCOMPARE(c.options.noSettings, noSettings);
        QCOMPARE(c.options.nickname.value_or(QString()), nick);
        QCOMPARE(c.options.connect, connect);
    }

    void logFolderUnderHome()
    {
        QCOMPARE(readCommandLine({"tagchat", "--log", "~/chat"}).options.logDir.value_or(QString()), QDir::homePath() + "/chat");
    }

    void helpNamesEveryOption()
    {
        const QString help = readCommandLine({"tagchat", "--help"}).output;
        // None of these names is contained in another: "--reconnect" does not hold "--connect",
        // nor "--no-settings" "--settings". A missing option therefore can't be hidden by a longer
        // name.
        for (const char *option : {"--help", "--version", "--address", "--port", "--log", "--replay", "--reconnect", "--notify", "--no-notify",
                                   "--settings", "--no-settings", "--nick", "--connect"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        // Geometry is accepted on the command line, as the arguments table shows, but help must
        // not offer it.
        QVERIFY(!help.contains(QLatin1String("geometry")));
    }

    // Qt's own options are left to the application object, in each of the forms it takes.
    void toolkitOptionsAreLeftToQt_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("ours");
        QTest::newRow("with a value") << QStringList{"tagchat", "-platform", "xcb", "--port", "1"} << QStringList{"tagchat", "--port", "1"};
        QTest::newRow("two dashes, equals") << QStringList{"tagchat", "--style=Fusion", "--reconnect"} << QStringList{"tagchat", "--reconnect"};
        // "+0+0" goes as the value of -geometry, whereas -sync takes no value and goes alone.
        QTest::newRow("X11's") << QStringList{"tagchat", "-display", ":1", "-geometry", "+0+0", "-sync"} << QStringList{"tagchat"};
        // A flag must not swallow what follows it, or --help would be lost here.
        QTest::newRow("flags") << QStringList{"tagchat", "-reverse", "-widgetcount", "--help"} << QStringList{"tagchat", "--help"};
        // The last -platform has nothing after it to take as a value, so the list comes back
        // unchanged.
        QTest::newRow("ours, strays and a Qt option without its value stay") << QStringList{"tagchat", "--bogus", "x", "--log", "-platform"}
                                             << QStringList{"tagchat", "--bogus", "x", "--log", "-platform"};
    }
    void toolkitOptionsAreLeftToQt()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, ours);
        QCOMPARE(withoutToolkitOptions(args), ours);
    }

    // Without a display the program still answers --help and refuses a bad option: it reads the
    // command line before it needs one.
    void theProgramNeedsNoDisplayToAnswer()
    {
        QProcess p;
        p.setProgram(QStringLiteral(TAGCHAT_EXE));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // With xcb forced and no DISPLAY, creating a GUI application object would abort the
        // process. A normal exit with code 0 thus shows that the answer came first.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        p.setProcessEnvironment(env);
        p.setArguments({"--help"});
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString help = QString::fromLocal8Bit(p.readAllStandardOutput());
        QVERIFY(help.startsWith(QLatin1String("Usage: tagchat [options]")));
        QVERIFY(help.contains(QLatin1String("--reconnect")));
        // The same QProcess is started again and keeps its environment. The toolkit option and its
        // value must not be reported; the complaint is about --bogus alone.
        p.setArguments({"-platform", "xcb", "--bogus"});
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(QString::fromLocal8Bit(p.readAllStandardError()).contains(QLatin1String("Unknown option 'bogus'")));
    }

    // The real program: a bad option is one line on standard error, exit code 2, and no window.
    void theProgramRefusesABadOption()
    {
        QProcess p;
        p.setProgram(QStringLiteral(TAGCHAT_EXE));
        p.setArguments({"--bogus"});
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        // Keeps only the lines holding "tagchat:", so that toolkit warnings on the same stream
        // don't count. Comparing the whole list then demands exactly one such line.
        const QStringList lines = QString::fromLocal8Bit(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts).filter(QStringLiteral("tagchat:"));
        QCOMPARE(lines, QStringList{QStringLiteral("tagchat: Unknown option 'bogus'. (see --help)")});
        p.setArguments({"--version"});
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        // Compares the complete output, including the final newline, so a change of version number
        // must be made here too.
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()), QStringLiteral("tagchat 1.0.0\n"));
    }
};

// Creates a QCoreApplication instead of a GUI one, so the tests themselves need no display. The
// .moc include supplies the meta-object code for a Q_OBJECT class defined in a source file.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
