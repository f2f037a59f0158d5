// tools/run-client as a new user meets it: it starts the relay where the client's defaults point,
// the client, and stops that relay when the client exits. The client runs headless, so a window
// of this program, its fields filled from the real client's command line the way the program
// fills them, presses "Подключиться" as a user would. Everything happens in a network namespace
// of this test's own, so port 777 is free there and nothing else on the machine is touched.
#include "Unit1.h"
#include "captionlog.h"
#include "commandline.h"
#include "cp1251.h"
#include "dialogs.h"
#include "privatenetwork.h"
#include "procfs.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <optional>
#include <unistd.h>

namespace {

QString g_whyNot;
constexpr int kWaitMs = 30000; // the programs may be sanitizer builds

QStringList commandLineOf(qint64 pid) { return ProcEntry(pid).commandLine(); }

// A zombie counts as gone: an orphan's may wait a while for whoever reaps it.
bool alive(qint64 pid)
{
    const QList<QByteArray> stat = ProcEntry(pid).stat();
    return !stat.isEmpty() && stat.first() != "Z";
}

QString programOf(qint64 pid) { return ProcEntry(pid).program(); }

// Whether the program `pid` runs has its own arguments in place. Mid-exec the kernel shows the
// new program already while the command line is still empty; from then on it does not change.
bool started(qint64 pid)
{
    return !commandLineOf(pid).isEmpty();
}

// The children of `parent` whose program is `name`.
QList<qint64> childrenNamed(qint64 parent, const QString &name)
{
    QList<qint64> found;
    for (const qint64 pid : ProcEntry::processes()) {
        const QList<QByteArray> stat = ProcEntry(pid).stat(); // state, ppid, ...
        if (stat.size() < 2 || stat.at(1).toLongLong() != parent)
            continue;
        if (programOf(pid) == name)
            found.push_back(pid);
    }
    return found;
}

bool canListen(quint16 port)
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, port);
}

} // namespace

class TestRunClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!g_whyNot.isEmpty())
            QSKIP(qPrintable(g_whyNot));
        QVERIFY(canListen(777));
    }

    void startsRelayAndStopsOnlyItsOwn_data()
    {
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<bool>("portTaken");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("relayPort"); // 0: no relay started
        QTest::addColumn<QStringList>("clientOptions");
        QTest::newRow("port 777 free") << false << false << QStringList{} << 777 << QStringList{};
        QTest::newRow("port 777 not bindable (user nobody)")
            << true << false << QStringList{} << 7777 << QStringList{"--port", "7777"};
        QTest::newRow("something listens on 777") << false << true << QStringList{} << 0 << QStringList{};
        QTest::newRow("--no-relay") << false << false << QStringList{"--no-relay"} << 0 << QStringList{};
        QTest::newRow("a port of the user's own")
            << false << false << QStringList{"--port", "5000"} << 0 << QStringList{"--port", "5000"};
    }

    // With the client up, the relay listens where the client's fields point and a window with
    // those fields connects at the first press; once the client exits, the relay is gone and
    // the port free, while a listener that was there before stays.
    void startsRelayAndStopsOnlyItsOwn()
    {
        QFETCH(bool, asNobody);
        QFETCH(bool, portTaken);
        QFETCH(QStringList, options);
        QFETCH(int, relayPort);
        QFETCH(QStringList, clientOptions);

        QTcpServer other;
        if (portTaken)
            QVERIFY(other.listen(QHostAddress::LocalHost, 777));

        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAGCHAT_PREBUILT"), QStringLiteral(TAGCHAT_BUILD_DIR));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList asUser = {"--reuid", "65534", "--regid", "65534", "--clear-groups", "--"};
        if (asNobody) {
            // The programs and the script must be open to that user in this checkout.
            const int open = QProcess::execute(QStringLiteral("setpriv"),
                                               asUser + QStringList{"test", "-x", TAGCHAT_RUN_CLIENT, "-a", "-x",
                                                                    TAGCHAT_BUILD_DIR "/app/tagchat"});
            if (open != 0)
                QSKIP("user nobody cannot run this checkout's programs (setpriv missing or closed folders)");
            script.start(QStringLiteral("setpriv"), asUser + QStringList{TAGCHAT_RUN_CLIENT} + options);
        } else {
            script.start(QStringLiteral(TAGCHAT_RUN_CLIENT), options);
        }
        QVERIFY2(script.waitForStarted(kWaitMs), qPrintable(script.errorString()));
        const qint64 scriptPid = script.processId();

        // The client comes after the relay listens; alone, it takes the script's place.
        QList<qint64> clients;
        QVERIFY(QTest::qWaitFor([&] {
            clients = programOf(scriptPid) == QLatin1String("tagchat") ? QList<qint64>{scriptPid}
                                                                      : childrenNamed(scriptPid, "tagchat");
            return !clients.isEmpty() && started(clients.constFirst());
        }, kWaitMs));
        QCOMPARE(clients.size(), 1);
        const qint64 client = clients.constFirst();
        // Its program shows before its arguments do, for a moment of the exec.
        QStringList clientLine;
        QVERIFY(QTest::qWaitFor([&] { return !(clientLine = commandLineOf(client)).isEmpty(); }, kWaitMs));
        QCOMPARE(QFileInfo(clientLine.value(0)).fileName(), QStringLiteral("tagchat"));
        QCOMPARE(clientLine.mid(1), clientOptions);
        const QList<qint64> relays = childrenNamed(scriptPid, "tagchat-relay");
        if (relayPort == 0) {
            QVERIFY(relays.isEmpty());
        } else {
            QCOMPARE(relays.size(), 1);
            QCOMPARE(commandLineOf(relays.constFirst()).mid(1),
                     (QStringList{"--names", "--port", QString::number(relayPort)}));
            QVERIFY(!canListen(quint16(relayPort)));
        }

        if (relayPort != 0 || portTaken) {
            // A peer already there hears of the newcomer, in names mode.
            QTcpSocket peer;
            QByteArray heard;
            if (relayPort != 0) {
                peer.connectToHost(QHostAddress::LocalHost, quint16(relayPort));
                QVERIFY(peer.waitForConnected(kWaitMs));
                connect(&peer, &QTcpSocket::readyRead, this, [&] { heard += peer.readAll(); });
            }
            const CommandLine command = readCommandLine(clientLine);
            QCOMPARE(command.outcome, CommandLine::Outcome::Run);
            Dialogs dialogs;
            dialogs.answers = {{QStringLiteral("Петя"), true, {}}};
            TForm1 form;
            if (command.options.address)
                form.Edit1->setText(*command.options.address);
            if (command.options.port)
                form.Edit2->setText(*command.options.port);
            form.show();
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), kConnected, kWaitMs);
            QVERIFY(dialogs.boxes.isEmpty());
            if (relayPort != 0) {
                const QByteArray came = "#chat1*** " + platform::encode1251(u"Петя вошёл");
                QTRY_COMPARE_WITH_TIMEOUT(heard, came, kWaitMs);
            } else {
                QVERIFY(other.hasPendingConnections() || other.waitForNewConnection(kWaitMs));
            }
        }

        // The user closes the client.
        QCOMPARE(::kill(pid_t(client), SIGTERM), 0);
        QVERIFY(script.waitForFinished(kWaitMs));
        for (qint64 relay : relays)
            QVERIFY2(!alive(relay), "the relay outlived the client");
        if (relayPort != 0)
            QVERIFY(canListen(quint16(relayPort)));
        if (portTaken) {
            QVERIFY(other.isListening());
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, 777);
            QVERIFY(probe.waitForConnected(kWaitMs));
        }
    }

    // Killed outright, the script cannot stop the relay itself: the relay goes by itself.
    void relayGoesWhenTheScriptIsKilled()
    {
        if (QProcess::execute(QStringLiteral("sh"), {"-c", "setpriv --pdeathsig TERM true 2>/dev/null"}) != 0)
            QSKIP("setpriv cannot tie the relay to the script here");
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAGCHAT_PREBUILT"), QStringLiteral(TAGCHAT_BUILD_DIR));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::ForwardedChannels);
        script.start(QStringLiteral(TAGCHAT_RUN_CLIENT));
        QVERIFY(script.waitForStarted(kWaitMs));
        QList<qint64> clients;
        QVERIFY(QTest::qWaitFor([&] {
            clients = childrenNamed(script.processId(), "tagchat");
            return !clients.isEmpty() && started(clients.constFirst());
        }, kWaitMs));
        const QList<qint64> relays = childrenNamed(script.processId(), "tagchat-relay");
        QCOMPARE(relays.size(), 1);
        script.kill();
        QVERIFY(script.waitForFinished(kWaitMs));
        QVERIFY(QTest::qWaitFor([&] { return canListen(777); }, kWaitMs));
        for (qint64 client : std::as_const(clients))
            ::kill(pid_t(client), SIGTERM);
        QVERIFY(QTest::qWaitFor([&] { return !alive(clients.constFirst()); }, kWaitMs));
    }
};

int main(int argc, char *argv[])
{
    g_whyNot = enterPrivateNetwork();
    QApplication app(argc, argv);
    TestRunClient test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_run_client.moc"
