// The relay over real loopback connections: in-process for the forwarding rules, and the
// built program for its command line and first output line.
#include "relay.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

using relay::Relay;

namespace {

// A client of the in-process relay; everything it receives piles up in `received`.
struct Client {
    QTcpSocket socket;
    QByteArray received;

    Client() { QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); }); }
};

// Connects one client at a time so the relay numbers them in this order.
bool connectClients(Relay &relay, std::vector<std::unique_ptr<Client>> &clients, int count)
{
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>());
        clients.back()->socket.connectToHost(QHostAddress::LocalHost, relay.serverPort());
        const int want = relay.clientCount() + 1;
        if (!QTest::qWaitFor([&] { return relay.clientCount() == want; }, 5000))
            return false;
    }
    return true;
}

QByteArray allByteValues()
{
    QByteArray bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

QByteArray randomBytes(qsizetype size)
{
    QRandomGenerator gen(20240607);
    QByteArray bytes(size, '\0');
    for (char &b : bytes)
        b = char(gen.bounded(256));
    return bytes;
}

// Reads one line from a running program, waiting at most `ms`.
QByteArray readLine(QProcess &process, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!process.canReadLine() && t.elapsed() < ms)
        process.waitForReadyRead(100);
    return process.readLine().trimmed();
}

} // namespace

class TestRelay : public QObject
{
    Q_OBJECT
private slots:
    void forwards_data();
    void forwards();
    void dropsClientThatStopsReading();
    void programRelays();
    void programRejects_data();
    void programRejects();
};

void TestRelay::forwards_data()
{
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray line = QByteArrayLiteral("#chat1\xcf\xf0\xe8\xe2\xe5\xf2!"); // "Привет!" in Windows-1251
    const QByteArray everyByte = allByteValues();
    const QByteArray megabyte = randomBytes(1024 * 1024);
    QTest::newRow("chat line") << false << line;
    QTest::newRow("all byte values") << false << everyByte;
    QTest::newRow("1 MB block") << false << megabyte;
    QTest::newRow("chat line, echo") << true << line;
    QTest::newRow("all byte values, echo") << true << everyByte;
    QTest::newRow("1 MB block, echo") << true << megabyte;
}

// A's block reaches B and C byte for byte, and A only with echo on. A 1 MB block may arrive
// in several reads, so the concatenation is compared.
void TestRelay::forwards()
{
    QFETCH(bool, echo);
    QFETCH(QByteArray, payload);

    Relay relay;
    relay.setEcho(echo);
    QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<Client>> clients;
    QVERIFY(connectClients(relay, clients, 3));
    Client &a = *clients[0], &b = *clients[1], &c = *clients[2];

    a.socket.write(payload);
    QVERIFY(QTest::qWaitFor([&] { return b.received.size() >= payload.size() && c.received.size() >= payload.size(); },
                            10000));
    QCOMPARE(b.received, payload);
    QCOMPARE(c.received, payload);

    // Had A's own block come back, it would sit in front of this marker: the relay queued it first.
    const QByteArray marker = QByteArrayLiteral("#online");
    b.socket.write(marker);
    const QByteArray wantA = (echo ? payload : QByteArray()) + marker;
    const QByteArray wantB = payload + (echo ? marker : QByteArray());
    QVERIFY(QTest::qWaitFor([&] { return a.received.size() >= wantA.size() && c.received.size() >= payload.size() + marker.size(); },
                            10000));
    QCOMPARE(a.received, wantA);
    QCOMPARE(c.received, payload + marker);
    QVERIFY(QTest::qWaitFor([&] { return b.received.size() >= wantB.size(); }, 5000));
    QCOMPARE(b.received, wantB);
}

// A client that never reads is cut off once more than 64 MB wait for it; the reading client
// gets every byte, before and after. Bounded by time and by a cap on what is sent; the kernel
// holds some MB for the stuck client on top of the relay's 64 MB.
void TestRelay::dropsClientThatStopsReading()
{
    Relay relay;
    QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
    QSignalSpy log(&relay, &Relay::logLine);

    QTcpSocket sender;
    QTcpSocket stuck;
    stuck.setReadBufferSize(4096); // Qt stops reading once this is full: it never reads after that
    qint64 fastReceived = 0;
    QTcpSocket fast;
    connect(&fast, &QTcpSocket::readyRead, this, [&] { fastReceived += fast.readAll().size(); });

    for (QTcpSocket *s : {&sender, &fast, &stuck}) {
        const int want = relay.clientCount() + 1;
        s->connectToHost(QHostAddress::LocalHost, relay.serverPort());
        QVERIFY(QTest::qWaitFor([&] { return relay.clientCount() == want; }, 5000));
    }

    const qint64 chunkSize = 1024 * 1024;
    const QByteArray chunk(chunkSize, 'x');
    const qint64 cap = 1024 * chunkSize;
    qint64 sent = 0;
    QElapsedTimer timer;
    timer.start();
    while (relay.clientCount() == 3 && sent < cap && timer.elapsed() < 30000) {
        if (sender.bytesToWrite() < chunkSize) {
            sender.write(chunk);
            sent += chunkSize;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCOMPARE(relay.clientCount(), 2);
    QVERIFY2(sent > Relay::kMaxPendingBytes, qPrintable(QString::number(sent)));
    QCOMPARE(fast.state(), QAbstractSocket::ConnectedState);

    QVERIFY(QTest::qWaitFor([&] { return fastReceived >= sent; }, 30000));
    QCOMPARE(fastReceived, sent);
    const QByteArray marker = QByteArrayLiteral("#online");
    sender.write(marker);
    QVERIFY(QTest::qWaitFor([&] { return fastReceived >= sent + marker.size(); }, 5000));
    QCOMPARE(fastReceived, sent + marker.size());

    int dropLines = 0;
    for (const QList<QVariant> &args : std::as_const(log)) {
        const QString line = args.at(0).toString();
        if (line.contains(QLatin1String("dropped"))) {
            ++dropLines;
            QVERIFY2(line.startsWith(QLatin1String("client 3 ")), qPrintable(line));
        }
    }
    QCOMPARE(dropLines, 1);
    qInfo("stuck client dropped after %lld MB sent", sent / chunkSize);
}

// The real program with --port 0: the port comes from its first line; it relays between two
// clients, logs connects but no message text, and quits cleanly on SIGTERM.
void TestRelay::programRelays()
{
    QProcess relay;
    relay.start(QStringLiteral(TAGCHAT_RELAY_EXE), {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY2(relay.waitForStarted(5000), qPrintable(relay.errorString()));

    const QByteArray first = readLine(relay, 5000);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1 port (\\d+)$")).match(QString::fromLatin1(first));
    QVERIFY2(m.hasMatch(), first.constData());
    const quint16 port = quint16(m.captured(1).toUInt());
    QVERIFY(port != 0);

    QTcpSocket a, b;
    QByteArray log;
    for (QTcpSocket *s : {&a, &b}) {
        s->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s->waitForConnected(5000));
        const QByteArray line = readLine(relay, 5000); // the relay has taken the client in
        QVERIFY2(line.contains("connected"), line.constData());
        log += line + '\n';
    }

    const QByteArray message = QByteArrayLiteral("#chat1secret words\x00\xff");
    a.write(message);
    QVERIFY(a.waitForBytesWritten(5000));
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < message.size() && t.elapsed() < 5000) {
        if (b.waitForReadyRead(100))
            got += b.readAll();
    }
    QCOMPARE(got, message);

    a.disconnectFromHost();
    b.disconnectFromHost();
#ifdef Q_OS_UNIX
    relay.terminate();
#else
    relay.kill();
#endif
    QVERIFY(relay.waitForFinished(5000));
    log += relay.readAllStandardOutput();
    QVERIFY2(!log.contains("secret"), log.constData());
#ifdef Q_OS_UNIX
    QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay.exitCode(), 0);
#endif
}

void TestRelay::programRejects_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString port = QStringLiteral("--port");
    QTest::newRow("port not a number") << QStringList{port, QStringLiteral("abc")};
    QTest::newRow("port too big") << QStringList{port, QStringLiteral("65536")};
    QTest::newRow("negative port") << QStringList{port, QStringLiteral("-1")};
    QTest::newRow("port with sign") << QStringList{port, QStringLiteral("+7777")};
    QTest::newRow("hexadecimal port") << QStringList{port, QStringLiteral("0x1E61")};
    QTest::newRow("empty port") << QStringList{port, QString()};
    QTest::newRow("port missing") << QStringList{port};
    QTest::newRow("bad address") << QStringList{QStringLiteral("--listen"), QStringLiteral("300.1.1.1")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")};
    QTest::newRow("stray argument") << QStringList{QStringLiteral("extra")};
    QTest::newRow("port in use") << QStringList{port, QStringLiteral("BUSY")};
}

// Each is an error on stderr, exit code 2 and nothing on stdout (scripts read its first line).
void TestRelay::programRejects()
{
    QFETCH(QStringList, arguments);

    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    QString expectedError;
    if (arguments.contains(QStringLiteral("BUSY"))) {
        arguments.replaceInStrings(QStringLiteral("BUSY"), QString::number(busy.serverPort()));
        QTcpServer second;
        QVERIFY(!second.listen(QHostAddress::LocalHost, busy.serverPort()));
        expectedError = second.errorString(); // Qt's own words must reach the user
    }

    QProcess relay;
    relay.start(QStringLiteral(TAGCHAT_RELAY_EXE), arguments);
    QVERIFY(relay.waitForFinished(10000));
    const QString err = QString::fromLocal8Bit(relay.readAllStandardError());
    QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay.exitCode(), 2);
    QCOMPARE(relay.readAllStandardOutput(), QByteArray());
    QVERIFY(!err.trimmed().isEmpty());
    if (!expectedError.isEmpty())
        QVERIFY2(err.contains(expectedError), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestRelay)
#include "tst_relay.moc"
