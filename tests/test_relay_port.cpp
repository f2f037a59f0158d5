// The built relay's port when none is given: 777, where the client looks, and 7777 with a note in
// its first line where 777 may not be bound. Everything happens in a network namespace of this
// test's own, so the fixed ports are free there and nothing else on the machine is touched.
#include "privatenetwork.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

QString g_whyNot;
constexpr int kWaitMs = 30000; // the relay may be a sanitizer build

const QStringList kAsNobody = {"--reuid", "65534", "--regid", "65534", "--clear-groups", "--"};

// Its first line, or nothing once it has ended without one.
QByteArray firstLine(QProcess &process)
{
    if (!QTest::qWaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, kWaitMs))
        return "(nothing within the wait)";
    return process.readLine();
}

} // namespace

class TestRelayPort : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!g_whyNot.isEmpty())
            QSKIP(qPrintable(g_whyNot));
        if (QProcess::execute(QStringLiteral("setpriv"), kAsNobody + QStringList{"test", "-x", TAGCHAT_RELAY_EXE}) != 0)
            QSKIP("user nobody cannot run this checkout's relay (setpriv missing or closed folders)");
    }

    void listensWhereTheClientLooks_data()
    {
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QList<int>>("held"); // ports a program of this test listens on
        QTest::addColumn<QByteArray>("expectedLine"); // empty: it fails
        QTest::addColumn<QStringList>("expectedError"); // pieces of its one line on standard error

        const QByteArray note = " (port 777 needs root or the CAP_NET_BIND_SERVICE capability: start tagchat with --port 7777)";
        QTest::newRow("root: 777") << false << QStringList{} << QList<int>{} << QByteArray("listening on 127.0.0.1 port 777")
                                   << QStringList{};
        QTest::newRow("not root: 7777, and why")
            << true << QStringList{} << QList<int>{} << "listening on 127.0.0.1 port 7777" + note << QStringList{};
        QTest::newRow("names and echo as the unit has them, not root")
            << true << QStringList{"--names", "--echo", "--listen", "127.0.0.1"} << QList<int>{}
            << "listening on 127.0.0.1 port 7777" + note << QStringList{};
        QTest::newRow("not root, 7777 in use: both reasons")
            << true << QStringList{} << QList<int>{7777} << QByteArray()
            << QStringList{"cannot listen on 127.0.0.1 port 777: ", "CAP_NET_BIND_SERVICE", "; nor on port 7777: ",
                           "another program, perhaps another relay, listens there"};
        // Another relay on 777 is where the client looks already: going elsewhere would hide it.
        QTest::newRow("root, 777 in use: no other port")
            << false << QStringList{} << QList<int>{777} << QByteArray()
            << QStringList{"cannot listen on 127.0.0.1 port 777: ", "another program, perhaps another relay"};
        // A port the user names is the one they want.
        QTest::newRow("not root, --port 777 given: no other port")
            << true << QStringList{"--port", "777"} << QList<int>{} << QByteArray()
            << QStringList{"cannot listen on 127.0.0.1 port 777: ", "CAP_NET_BIND_SERVICE"};
    }

    // The first line names the port it took; a client connects there and gets what another sends.
    void listensWhereTheClientLooks()
    {
        QFETCH(bool, asNobody);
        QFETCH(QStringList, options);
        QFETCH(QList<int>, held);
        QFETCH(QByteArray, expectedLine);
        QFETCH(QStringList, expectedError);

        std::vector<std::unique_ptr<QTcpServer>> holders;
        for (int port : held) {
            holders.push_back(std::make_unique<QTcpServer>());
            QVERIFY(holders.back()->listen(QHostAddress::LocalHost, quint16(port)));
        }

        QProcess relay;
        if (asNobody)
            relay.start(QStringLiteral("setpriv"), kAsNobody + QStringList{TAGCHAT_RELAY_EXE} + options);
        else
            relay.start(QStringLiteral(TAGCHAT_RELAY_EXE), options);
        QVERIFY2(relay.waitForStarted(kWaitMs), qPrintable(relay.errorString()));
        const QByteArray line = firstLine(relay);

        if (expectedLine.isEmpty()) {
            QVERIFY(relay.state() == QProcess::NotRunning || relay.waitForFinished(kWaitMs));
            const QString err = QString::fromLocal8Bit(relay.readAllStandardError());
            QCOMPARE(line, QByteArray());
            QCOMPARE(relay.exitCode(), 2);
            QVERIFY2(err.endsWith(QLatin1Char('\n')) && err.count(QLatin1Char('\n')) == 1, qPrintable(err));
            for (const QString &piece : expectedError)
                QVERIFY2(err.contains(piece), qPrintable(err));
            return;
        }

        QCOMPARE(line, expectedLine + '\n');
        const quint16 port = quint16(expectedLine.mid(expectedLine.indexOf(" port ") + 6).split(' ').constFirst().toUInt());
        QTcpSocket a, b;
        for (QTcpSocket *s : {&a, &b}) {
            s->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY2(s->waitForConnected(kWaitMs), qPrintable(s->errorString()));
        }
        // Both taken in before one speaks, or the other would miss it.
        QByteArray log;
        QVERIFY2(QTest::qWaitFor([&] { log += relay.readAllStandardOutput(); return log.contains("(2 connected)"); },
                                 kWaitMs),
                 log.constData());
        // With --names the other hears of the coming on the first channel; without, the block itself.
        const bool names = options.contains(QStringLiteral("--names"));
        a.write(names ? "#nickna" : "#chat1hello");
        const QByteArray expected = names ? "#chat1*** a " : "#chat1hello";
        QByteArray got;
        QVERIFY2(QTest::qWaitFor([&] { got += b.readAll(); return got.size() >= expected.size(); }, kWaitMs),
                 got.constData());
        QVERIFY2(got.startsWith(expected), got.constData());
        relay.terminate();
        QVERIFY(relay.waitForFinished(kWaitMs));
        QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
    }
};

int main(int argc, char *argv[])
{
    g_whyNot = enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    TestRelayPort test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_relay_port.moc"
