// What the command line gives the program, and what the real program does with a bad one.
#include "commandline.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("tagchat")); }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::newRow("nothing: designed defaults") << QStringList{} << true << 0 << QString() << QString();
        QTest::newRow("both fields") << QStringList{"--address", "::1", "--port", "$309"} << true << 0 << "::1" << "$309";
        QTest::newRow("equals form, text as typed") << QStringList{"--port= 777"} << true << 0 << QString() << " 777";
        QTest::newRow("X11 geometry left over") << QStringList{"-geometry", "300x500+10+10"} << true << 0 << QString() << QString();
        QTest::newRow("help") << QStringList{"--help"} << false << 0 << QString() << QString();
        QTest::newRow("version") << QStringList{"--version"} << false << 0 << QString() << QString();
        QTest::newRow("unknown option") << QStringList{"--bogus"} << false << 2 << QString() << QString();
        QTest::newRow("missing value") << QStringList{"--port"} << false << 2 << QString() << QString();
        QTest::newRow("repeated option") << QStringList{"--port", "1", "--port", "2"} << false << 2 << QString() << QString();
        QTest::newRow("stray argument") << QStringList{"127.0.0.1"} << false << 2 << QString() << QString();
    }
    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, runs);
        QFETCH(int, exitCode);
        QFETCH(QString, address);
        QFETCH(QString, port);
        const CommandLine c = readCommandLine(QStringList{"tagchat"} + args);
        QCOMPARE(c.outcome == CommandLine::Outcome::Run, runs);
        QCOMPARE(c.exitCode, exitCode);
        QCOMPARE(c.options.address.value_or(QString()), address);
        QCOMPARE(c.options.port.value_or(QString()), port);
        QCOMPARE(c.error.isEmpty(), exitCode == 0);
        QVERIFY(!c.error.contains(QLatin1Char('\n')));
    }

    void helpNamesEveryOption()
    {
        const QString help = readCommandLine({"tagchat", "--help"}).output;
        for (const char *option : {"--help", "--version", "--address", "--port"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        QVERIFY(!help.contains(QLatin1String("geometry")));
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
        const QStringList lines = QString::fromLocal8Bit(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts).filter(QStringLiteral("tagchat:"));
        QCOMPARE(lines, QStringList{QStringLiteral("tagchat: Unknown option 'bogus'. (see --help)")});
        p.setArguments({"--version"});
        p.start();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()), QStringLiteral("tagchat 1.0.0\n"));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
