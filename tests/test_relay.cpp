// The relay over real loopback connections: in-process for the forwarding rules, and the
// built program for its command line and first output line.
#include "relay.h"
#include "cp1251.h"
#include "procfs.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// What a client sends or does, in the order of a names-mode script.
struct Step {
    enum What { Send, Close, Reset } what;
    int client; // 0 = A, 1 = B, 2 = C
    QByteArray bytes;
};
using Script = QList<Step>;

QByteArray w(const char16_t *text) { return platform::encode1251(QStringView(text)); }
Step send(int client, const QByteArray &bytes) { return {Step::Send, client, bytes}; }
Step nick(int client, const char16_t *name) { return send(client, "#nickn" + w(name)); }
// A notice of the relay's own, on the first channel.
QByteArray notice(const QByteArray &text) { return "#chat1*** " + text; }
QByteArray notice(const char16_t *text) { return notice(w(text)); }

// Closes with an RST instead of the orderly goodbye.
void resetConnection(QTcpSocket &socket)
{
    const linger hard{1, 0};
    ::setsockopt(socket.socketDescriptor(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard),
                 sizeof hard);
    socket.abort();
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestRelay : public QObject
{
    Q_OBJECT
private slots:
    void forwards_data();
    void forwards();
    void namesMode_data();
    void namesMode();
    void dropsClientThatStopsReading_data();
    void dropsClientThatStopsReading();
    void halfClosedKeepsReceiving_data();
    void halfClosedKeepsReceiving();
    void readersThatReadAreNeverCut_data();
    void readersThatReadAreNeverCut();
    void pushBackKeepsWritesWhole_data();
    void pushBackKeepsWritesWhole();
    void programRelays_data();
    void programRelays();
    void programLogNeverBlocks();
    void programChurn();
    void programDescriptorLimit();
    void programHelp();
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

void TestRelay::namesMode_data()
{
    QTest::addColumn<bool>("echo");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QList<QByteArray>>("received"); // by A, B and C; one that leaves is not compared

    enum { A, B, C };
    const QByteArray petyaCame = notice(u"Петя вошёл");
    QTest::newRow("presence and nickname are not passed on, the coming is told")
        << false << Script{send(A, "#online"), nick(A, u"Петя")}
        << QList<QByteArray>{{}, petyaCame, petyaCame};
    {
        const QByteArray others = petyaCame + "#chat2" + w(u"Петя> Готов") + "#chat3" + w(u"Петя> Сбор в 18:00")
                                  + "#chat1" + w(u"Петя> Привет");
        QTest::newRow("each message under its sender's name, on its own channel")
            << false
            << Script{send(A, "#online"), nick(A, u"Петя"), send(A, "#chat2" + w(u"Готов")),
                      send(A, "#chat3" + w(u"Сбор в 18:00")), send(A, "#chat1" + w(u"Привет"))}
            << QList<QByteArray>{{}, others, others};
    }
    {
        const QByteArray others = "#chat2" + w(u"?> Кто здесь?");
        QTest::newRow("a message before any nickname goes out under ?")
            << false << Script{send(A, "#online"), send(A, "#chat2" + w(u"Кто здесь?"))}
            << QList<QByteArray>{{}, others, others};
    }
    {
        const QByteArray change = notice(u"Петя теперь Пётр") + "#chat1" + w(u"Пётр> да");
        QTest::newRow("nickname change")
            << false << Script{nick(A, u"Петя"), nick(B, u"Вася"), nick(A, u"Пётр"), send(A, "#chat1" + w(u"да"))}
            << QList<QByteArray>{notice(u"Вася вошёл"), petyaCame + change,
                                 petyaCame + notice(u"Вася вошёл") + change};
    }
    {
        const QByteArray others = petyaCame + "#chat1" + w(u"Петя> да");
        QTest::newRow("the same nickname again is no news")
            << false << Script{nick(A, u"Петя"), nick(A, u"Петя"), send(A, "#chat1" + w(u"да"))}
            << QList<QByteArray>{{}, others, others};
    }
    {
        const QByteArray others = "#chat1" + w(u"?> раз") + petyaCame + "#chat1" + w(u"Петя> два");
        QTest::newRow("an empty nickname changes nothing")
            << false
            << Script{send(A, "#nickn"), send(A, "#chat1" + w(u"раз")), nick(A, u"Петя"), send(A, "#nickn"),
                      send(A, "#chat1" + w(u"два"))}
            << QList<QByteArray>{{}, others, others};
    }
    {
        const QByteArray others = petyaCame + "#chat1" + w(u"Петя> пока") + notice(u"Петя вышел");
        QTest::newRow("leaving with a goodbye")
            << false << Script{nick(A, u"Петя"), send(A, "#chat1" + w(u"пока")), {Step::Close, A, {}}}
            << QList<QByteArray>{{}, others, others};
        QTest::newRow("leaving by reset")
            << false << Script{nick(A, u"Петя"), send(A, "#chat1" + w(u"пока")), {Step::Reset, A, {}}}
            << QList<QByteArray>{{}, others, others};
    }
    {
        const QByteArray others = "#chat1" + w(u"?> пока");
        QTest::newRow("one who gave no name leaves untold")
            << false << Script{send(A, "#chat1" + w(u"пока")), {Step::Reset, A, {}}}
            << QList<QByteArray>{{}, others, others};
    }
    {
        QByteArray name, text = allByteValues();
        for (int b = 0x80; b <= 0xFF; ++b)
            name += char(b);
        const QByteArray others = notice(name + w(u" вошёл")) + "#chat3" + name + "> " + text;
        QTest::newRow("bytes 0x80-0xFF and every other byte pass untouched")
            << false << Script{send(A, "#nickn" + name), send(A, "#chat3" + text)}
            << QList<QByteArray>{{}, others, others};
    }
    {
        const QByteArray others = petyaCame + "#chat9" + w(u"Петя> что-то") + "#ch";
        QTest::newRow("another tag keeps its place; a block shorter than a tag passes as it is")
            << false << Script{nick(A, u"Петя"), send(A, "#chat9" + w(u"что-то")), send(A, "#ch")}
            << QList<QByteArray>{{}, others, others};
    }
    {
        // The client sends these back to back after a reconnect; the relay's reads often merge them.
        const QByteArray others = petyaCame + "#chat1" + w(u"Петя> да");
        QTest::newRow("presence and nickname in one read")
            << false << Script{send(A, "#online#nickn" + w(u"Петя")), send(A, "#chat1" + w(u"да"))}
            << QList<QByteArray>{{}, others, others};
        const QByteArray hello = "#chat2" + w(u"?> Привет");
        QTest::newRow("presence and a message in one read")
            << false << Script{send(A, "#online#chat2" + w(u"Привет"))} << QList<QByteArray>{{}, hello, hello};
    }
    {
        // A name with line breaks would show the others a forged notice line.
        const QByteArray name = "x\r\n*** y" + w(u" вошёл") + QByteArray("\0\x7f\x1f\xff", 4);
        const QByteArray shown = "x??*** y" + w(u" вошёл") + "???\xff";
        const QByteArray others = notice(shown + w(u" вошёл")) + "#chat1" + shown + "> " + w(u"да");
        QTest::newRow("control bytes in a nickname become ?")
            << false << Script{send(A, "#nickn" + name), send(A, "#chat1" + w(u"да"))}
            << QList<QByteArray>{{}, others, others};
    }
    {
        // The rest of the read is the name; what comes in the next read is a block of its own.
        const QByteArray others = notice(u"Пе вошёл") + w(u"тя") + "#chat1" + w(u"Пе> да");
        QTest::newRow("a name split across two reads")
            << false << Script{nick(A, u"Пе"), send(A, w(u"тя")), send(A, "#chat1" + w(u"да"))}
            << QList<QByteArray>{{}, others, others};
    }
    {
        const QByteArray own = "#chat1" + w(u"Петя> эхо");
        QTest::newRow("echo: the sender gets its own messages, not the news of itself")
            << true << Script{send(A, "#online"), nick(A, u"Петя"), send(A, "#chat1" + w(u"эхо"))}
            << QList<QByteArray>{own, petyaCame + own, petyaCame + own};
    }
}

// Three clients A, B and C on a relay in names mode play the script one step at a time (each
// block taken in alone, as the client sends them seconds apart); then a fourth client without a
// name sends a last line, whose arrival shows that nothing else is still on its way.
void TestRelay::namesMode()
{
    QFETCH(bool, echo);
    QFETCH(Script, script);
    QFETCH(QList<QByteArray>, received);

    Relay relay;
    relay.setNames(true);
    relay.setEcho(echo);
    QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<Client>> clients;
    QVERIFY(connectClients(relay, clients, 3));
    std::vector<bool> left(clients.size(), false);

    for (const Step &step : std::as_const(script)) {
        QTcpSocket &socket = clients[size_t(step.client)]->socket;
        if (step.what == Step::Send) {
            const quint64 before = relay.blocksReceived();
            socket.write(step.bytes);
            QVERIFY(QTest::qWaitFor([&] { return relay.blocksReceived() > before; }, 5000));
            QCOMPARE(relay.blocksReceived(), before + 1);
            continue;
        }
        const int want = relay.clientCount() - 1;
        if (step.what == Step::Reset)
            resetConnection(socket);
        else
            socket.disconnectFromHost();
        left[size_t(step.client)] = true;
        QVERIFY(QTest::qWaitFor([&] { return relay.clientCount() == want; }, 5000));
    }

    QVERIFY(connectClients(relay, clients, 1));
    const QByteArray last = QByteArrayLiteral("#chat1end");
    clients.back()->socket.write(last);
    const QByteArray lastOut = QByteArrayLiteral("#chat1?> end");
    for (size_t i = 0; i < 3; ++i) {
        if (left[i])
            continue;
        const QByteArray &got = clients[i]->received;
        QVERIFY2(QTest::qWaitFor([&] { return got.endsWith(lastOut); }, 5000), got.toHex(' ').constData());
        QCOMPARE(got, received.at(qsizetype(i)) + lastOut);
    }
}

void TestRelay::dropsClientThatStopsReading_data()
{
    QTest::addColumn<bool>("names");
    QTest::newRow("plain") << false;
    QTest::newRow("names") << true;
}

// A client that never reads is cut off once more than 64 MB wait for it; the reading client
// gets every byte, before and after. Bounded by time and by a cap on what is sent; the kernel
// holds some MB for the stuck client on top of the relay's 64 MB. In names mode each read goes
// out with "?> " after its first six bytes, so the 'x' bytes are counted apart.
void TestRelay::dropsClientThatStopsReading()
{
    QFETCH(bool, names);
    Relay relay;
    relay.setNames(names);
    QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
    QSignalSpy log(&relay, &Relay::logLine);

    QTcpSocket sender;
    QTcpSocket stuck;
    stuck.setReadBufferSize(4096); // Qt stops reading once this is full: it never reads after that
    qint64 fastReceived = 0, fastX = 0;
    QByteArray fastTail;
    QTcpSocket fast;
    connect(&fast, &QTcpSocket::readyRead, this, [&] {
        const QByteArray got = fast.readAll();
        fastReceived += got.size();
        fastX += got.count('x');
        fastTail = (fastTail + got).right(32);
    });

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

    QVERIFY(QTest::qWaitFor([&] { return fastX >= sent; }, 30000));
    QCOMPARE(fastX, sent);
    if (!names)
        QCOMPARE(fastReceived, sent);
    const qint64 beforeMarker = fastReceived;
    const QByteArray marker = names ? QByteArrayLiteral("#chat1end") : QByteArrayLiteral("#online");
    const QByteArray markerOut = names ? QByteArrayLiteral("#chat1?> end") : marker;
    sender.write(marker);
    QVERIFY(QTest::qWaitFor([&] { return fastReceived >= beforeMarker + markerOut.size(); }, 5000));
    QCOMPARE(fastReceived, beforeMarker + markerOut.size());
    QVERIFY(fastTail.endsWith(markerOut));
    QCOMPARE(fastX, sent);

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

void TestRelay::halfClosedKeepsReceiving_data()
{
    QTest::addColumn<bool>("names");
    QTest::addColumn<QByteArray>("answerOut"); // what A gets of B's answer
    QTest::newRow("plain") << false << QByteArrayLiteral("#chat1answer");
    QTest::newRow("names") << true << QByteArrayLiteral("#chat1?> answer");
}

// A sends its question and shuts down its sending side: it has left the chat, but what B sends
// afterwards, a 1 MB block too, still reaches it; once A closes for good it is gone.
void TestRelay::halfClosedKeepsReceiving()
{
    QFETCH(bool, names);
    QFETCH(QByteArray, answerOut);
    Relay relay;
    relay.setNames(names);
    QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<Client>> clients;
    QVERIFY(connectClients(relay, clients, 2));
    Client &a = *clients[0], &b = *clients[1];

    a.socket.write("#chat1question");
    QVERIFY(QTest::qWaitFor([&] { return b.received.endsWith("question"); }, 5000));
    QVERIFY(::shutdown(int(a.socket.socketDescriptor()), SHUT_WR) == 0);
    QVERIFY(QTest::qWaitFor([&] { return relay.clientCount() == 1; }, 5000));
    QCOMPARE(relay.connectionCount(), 2);

    const QByteArray big = randomBytes(1024 * 1024);
    b.socket.write("#chat1answer");
    QVERIFY(QTest::qWaitFor([&] { return a.received == answerOut; }, 5000));
    if (!names) {
        b.socket.write(big);
        QVERIFY(QTest::qWaitFor([&] { return a.received.size() >= answerOut.size() + big.size(); }, 10000));
        QCOMPARE(a.received, answerOut + big);
    }
    QCOMPARE(a.socket.state(), QAbstractSocket::ConnectedState);

    // Gone for good: the next block sent to it finds that out.
    a.socket.abort();
    QTest::qWait(50);
    b.socket.write("#chat1anyone?");
    QVERIFY(QTest::qWaitFor([&] { return relay.connectionCount() == 1; }, 5000));
}

void TestRelay::readersThatReadAreNeverCut_data()
{
    QTest::addColumn<int>("slowReaders"); // each takes 16 KB every 5 ms
    QTest::addColumn<int>("fastReaders"); // each takes all there is
    QTest::addColumn<int>("nonReaders");  // never read
    QTest::newRow("one slow reader") << 1 << 0 << 0;
    QTest::newRow("slow and fast readers") << 2 << 3 << 0;
    QTest::newRow("fast readers among non-readers") << 0 << 3 << 10;
    QTest::newRow("slow and fast readers among non-readers") << 1 << 2 << 10;
}

// One sender sends far more than the relay may hold, with small limits so it shows quickly.
// Every reader that reads gets every byte in order however slowly it reads, is never cut, and
// the relay never holds much more than its bound: each block once, the sender held back. Only
// those that never read are cut.
void TestRelay::readersThatReadAreNeverCut()
{
    QFETCH(int, slowReaders);
    QFETCH(int, fastReaders);
    QFETCH(int, nonReaders);

    Relay relay;
    Relay::Limits limits;
    limits.cutBytes = 1024 * 1024;
    limits.readerBytes = 256 * 1024;
    limits.totalBytes = 0; // the least it may be
    limits.stallMs = 300;
    relay.setLimits(limits);
    QVERIFY(relay.limits().totalBytes >= 2 * limits.cutBytes);
    QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
    QSignalSpy log(&relay, &Relay::logLine);

    struct Reader {
        QTcpSocket socket;
        qint64 received = 0;
        bool inOrder = true;
        void take(const QByteArray &got)
        {
            for (const char ch : got)
                inOrder = inOrder && ch == char(received++ % 251);
        }
    };
    const int readers = slowReaders + fastReaders;
    std::vector<std::unique_ptr<Reader>> all;
    QTcpSocket sender;
    QTimer slowTick;
    slowTick.start(5);
    auto join = [&](QTcpSocket &s) {
        const int want = relay.clientCount() + 1;
        s.connectToHost(QHostAddress::LocalHost, relay.serverPort());
        return QTest::qWaitFor([&] { return relay.clientCount() == want; }, 5000);
    };
    QVERIFY(join(sender));
    for (int i = 0; i < readers + nonReaders; ++i) {
        all.push_back(std::make_unique<Reader>());
        Reader *r = all.back().get();
        if (i < slowReaders) {
            r->socket.setReadBufferSize(16 * 1024);
            connect(&slowTick, &QTimer::timeout, this, [r] { r->take(r->socket.read(16 * 1024)); });
        } else if (i < readers) {
            connect(&r->socket, &QTcpSocket::readyRead, this, [r] { r->take(r->socket.readAll()); });
        } else {
            r->socket.setReadBufferSize(4096); // full at once, then never read
        }
        QVERIFY(join(r->socket));
    }

    QByteArray chunk(1024 * 1024 + 251, '\0');
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i % 251);
    const qint64 total = 12 * 251 * 4096; // a multiple of 251 near 12 MB, so the pattern runs on
    qint64 sent = 0;
    QElapsedTimer timer;
    timer.start();
    while (sent < total && timer.elapsed() < 30000) {
        if (sender.bytesToWrite() < 1024 * 1024) {
            const qint64 n = std::min<qint64>(total - sent, 1024 * 1024);
            sender.write(chunk.constData() + sent % 251, n);
            sent += n;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCOMPARE(sent, total);
    for (int i = 0; i < readers; ++i) {
        Reader &r = *all[size_t(i)];
        QVERIFY2(QTest::qWaitFor([&] { return r.received >= total; }, 20000),
                 qPrintable(QStringLiteral("%1 of %2 received, %3 held").arg(r.received).arg(total).arg(relay.bytesHeld())));
        QCOMPARE(r.received, total);
        QVERIFY(r.inOrder);
        QCOMPARE(r.socket.state(), QAbstractSocket::ConnectedState);
    }
    QCOMPARE(relay.clientCount(), 1 + readers);

    int dropLines = 0;
    for (const QList<QVariant> &args : std::as_const(log))
        dropLines += args.at(0).toString().contains(QLatin1String("dropped")) ? 1 : 0;
    QCOMPARE(dropLines, nonReaders);
    // What the sender had written when it was last read may come in past the bound before it
    // is held back.
    QVERIFY2(relay.peakBytesHeld() <= relay.limits().totalBytes + Relay::kMaxTurnBytes,
             qPrintable(QString::number(relay.peakBytesHeld())));
    QVERIFY(QTest::qWaitFor([&] { return relay.bytesHeld() == 0; }, 5000));
}

void TestRelay::pushBackKeepsWritesWhole_data()
{
    QTest::addColumn<int>("nonReaders"); // connected first, never read
    QTest::newRow("a slow reader") << 0;
    QTest::newRow("a slow reader and clients that never read") << 2;
}

// Three senders that also read write 10,000-byte blocks, each sender's bytes its own letter,
// while a slow reader falls far enough behind that the relay holds the senders back. Every
// reader gets each block the others wrote whole and in one piece: the stream is runs of one
// letter, each a whole number of blocks. Clients that never read do not hold the room back
// for longer than the quiet time: far below the cut bound they stay connected, as does the
// slow reader, while everyone else gets everything.
void TestRelay::pushBackKeepsWritesWhole()
{
    QFETCH(int, nonReaders);
    Relay relay;
    Relay::Limits limits;
    limits.readerBytes = 256 * 1024;
    limits.stallMs = 600000; // nobody is left behind for stalling here
    limits.quietMs = 100;
    relay.setLimits(limits);
    QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
    QSignalSpy log(&relay, &Relay::logLine);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < nonReaders; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->setReadBufferSize(4096); // full at once, then never read
        const int want = relay.clientCount() + 1;
        idle.back()->connectToHost(QHostAddress::LocalHost, relay.serverPort());
        QVERIFY(QTest::qWaitFor([&] { return relay.clientCount() == want; }, 5000));
    }

    constexpr int kSenders = 3;
    constexpr qsizetype kBlock = 10000; // no power of two divides it
    constexpr int kBlocks = 300;        // each sender's
    struct Reader {
        QTcpSocket socket;
        QByteArray runs; // one letter per run, then its length
        QList<qint64> lengths;
        qint64 received = 0;
        void take(const QByteArray &got)
        {
            for (const char ch : got) {
                if (runs.isEmpty() || runs.back() != ch) {
                    runs += ch;
                    lengths += 0;
                }
                ++lengths.back();
            }
            received += got.size();
        }
    };
    std::vector<std::unique_ptr<Reader>> readers(kSenders + 1); // the last one is slow
    QTimer slowTick;
    slowTick.start(5);
    for (size_t i = 0; i < readers.size(); ++i) {
        readers[i] = std::make_unique<Reader>();
        Reader *r = readers[i].get();
        if (i == kSenders) {
            r->socket.setReadBufferSize(16 * 1024);
            connect(&slowTick, &QTimer::timeout, this, [r] { r->take(r->socket.read(16 * 1024)); });
        } else {
            connect(&r->socket, &QTcpSocket::readyRead, this, [r] { r->take(r->socket.readAll()); });
        }
        const int want = relay.clientCount() + 1;
        r->socket.connectToHost(QHostAddress::LocalHost, relay.serverPort());
        QVERIFY(QTest::qWaitFor([&] { return relay.clientCount() == want; }, 5000));
    }

    std::vector<int> written(kSenders, 0);
    QElapsedTimer timer;
    timer.start();
    auto allWritten = [&] { return std::all_of(written.begin(), written.end(), [](int n) { return n == kBlocks; }); };
    while (!allWritten() && timer.elapsed() < 60000) {
        for (int s = 0; s < kSenders; ++s) {
            QTcpSocket &socket = readers[size_t(s)]->socket;
            if (written[size_t(s)] < kBlocks && socket.bytesToWrite() < 100 * kBlock) {
                socket.write(QByteArray(kBlock, char('A' + s)));
                ++written[size_t(s)];
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QVERIFY(allWritten());
    for (size_t i = 0; i < readers.size(); ++i) {
        Reader &r = *readers[i];
        const qint64 want = (i == kSenders ? kSenders : kSenders - 1) * kBlocks * kBlock;
        QVERIFY2(QTest::qWaitFor([&] { return r.received >= want; }, 60000),
                 qPrintable(QStringLiteral("reader %1: %2 of %3").arg(i).arg(r.received).arg(want)));
        QCOMPARE(r.received, want);
        for (qsizetype k = 0; k < r.runs.size(); ++k)
            QVERIFY2(r.lengths.at(k) % kBlock == 0,
                     qPrintable(QStringLiteral("reader %1: a run of %2 bytes of %3").arg(i).arg(r.lengths.at(k)).arg(QChar::fromLatin1(r.runs.at(k)))));
    }
    // The slow reader was far enough behind for the relay to hold the senders back.
    QVERIFY2(relay.peakBytesHeld() > limits.readerBytes, qPrintable(QString::number(relay.peakBytesHeld())));
    QCOMPARE(relay.connectionCount(), int(readers.size()) + nonReaders);
    for (const QList<QVariant> &args : std::as_const(log))
        QVERIFY2(!args.at(0).toString().contains(QLatin1String("dropped")), qPrintable(args.at(0).toString()));
}

void TestRelay::programRelays_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("forwarded"); // what b gets of a's message
    const QByteArray message = QByteArrayLiteral("#chat1secret words\x00\xff");
    QTest::newRow("plain") << QStringList{} << message;
    QTest::newRow("names") << QStringList{QStringLiteral("--names")} << QByteArrayLiteral("#chat1?> secret words\x00\xff");
}

// The real program with --port 0: the port comes from its first line; it relays between two
// clients, logs connects but no message text, and quits cleanly on SIGTERM.
void TestRelay::programRelays()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, forwarded);
    QProcess relay;
    relay.start(QStringLiteral(TAGCHAT_RELAY_EXE), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + options);
    QVERIFY2(relay.waitForStarted(5000), qPrintable(relay.errorString()));

    const QByteArray first = readLine(relay, 5000);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1 port (\\d+)$")).match(QString::fromLatin1(first));
    QVERIFY2(m.hasMatch(), first.constData());
    const quint16 port = quint16(m.captured(1).toUInt());
    QVERIFY(port != 0);

    QTcpSocket a, b;
    QByteArray log;
    int count = 0;
    for (QTcpSocket *s : {&a, &b}) {
        s->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s->waitForConnected(5000));
        const QByteArray line = readLine(relay, 5000); // the relay has taken the client in
        QVERIFY2(line.contains(" connected from "), line.constData());
        QVERIFY2(line.endsWith("(" + QByteArray::number(++count) + " connected)"), line.constData());
        log += line + '\n';
    }

    const QByteArray message = QByteArrayLiteral("#chat1secret words\x00\xff");
    a.write(message);
    QVERIFY(a.waitForBytesWritten(5000));
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < forwarded.size() && t.elapsed() < 5000) {
        if (b.waitForReadyRead(100))
            got += b.readAll();
    }
    QCOMPARE(got, forwarded);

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

#ifdef Q_OS_UNIX
namespace {
// Connects and resets `count` clients, 50 at a time, each two lines of log.
void churn(quint16 port, int count)
{
    QElapsedTimer t;
    t.start();
    for (int done = 0; done < count && t.elapsed() < 10000;) {
        std::vector<std::unique_ptr<QTcpSocket>> batch;
        for (int i = 0; i < 50 && done < count; ++i, ++done) {
            batch.push_back(std::make_unique<QTcpSocket>());
            batch.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        for (auto &s : batch)
            s->waitForConnected(2000);
        for (auto &s : batch)
            resetConnection(*s);
    }
}

// Sends one line from a to b through the relay at `port`.
bool relays(quint16 port)
{
    QTcpSocket a, b;
    a.connectToHost(QHostAddress::LocalHost, port);
    b.connectToHost(QHostAddress::LocalHost, port);
    if (!a.waitForConnected(5000) || !b.waitForConnected(5000))
        return false;
    // A line sent before the relay has taken b in reaches nobody: a sends again until b has one.
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (!got.contains("still here") && t.elapsed() < 15000) {
        a.write("#chat1still here");
        a.waitForBytesWritten(3000);
        if (b.waitForReadyRead(100))
            got += b.readAll();
    }
    return got.contains("still here");
}
} // namespace
#endif

// Standard output that nobody reads (a full pipe): the relay goes on relaying, drops the lines
// it cannot write and says how many once there is room, and SIGTERM ends it within a second.
void TestRelay::programLogNeverBlocks()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a FIFO");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("log")));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    const int logFd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK); // a reader exists, the relay's open goes through
    QVERIFY(logFd >= 0);
    auto readLog = [logFd] {
        QByteArray all;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(logFd, buf, sizeof buf)) > 0)
            all.append(buf, qsizetype(n));
        return all;
    };

    QProcess relay;
    relay.setStandardOutputFile(QString::fromLocal8Bit(fifo));
    relay.start(QStringLiteral(TAGCHAT_RELAY_EXE), {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(relay.waitForStarted(5000));
    QByteArray first;
    QElapsedTimer t;
    t.start();
    while (!first.contains('\n') && t.elapsed() < 5000) {
        first += readLog();
        QTest::qWait(20);
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^listening on \\S+ port (\\d+)\n")).match(QString::fromLatin1(first));
    QVERIFY2(m.hasMatch(), first.constData());
    const quint16 port = quint16(m.captured(1).toUInt());

    // About 120 bytes of log a connection: connections come until the pipe is full (a loaded machine
    // makes fewer of them in churn's time).
    auto fillLog = [&] {
        for (int round = 0; round < 40; ++round) {
            int inPipe = 0;
            if (::ioctl(logFd, FIONREAD, &inPipe) == 0 && inPipe >= 60000) // a pipe holds 64 KB, less what pages leave unused
                return true;
            churn(port, 100);
        }
        return false;
    };
    QVERIFY(fillLog());
    churn(port, 100); // and lines beyond
    QVERIFY(relays(port));

    // Room again: the count comes, then the lines go on.
    QByteArray log = readLog();
    // Told within 200 ms of room on an idle machine; a loaded one (the whole suite at once) is given longer.
    QVERIFY(QTest::qWaitFor([&] { log += readLog(); return log.contains("log lines dropped"); }, 15000));
    const QRegularExpressionMatch dropped =
        QRegularExpression(QStringLiteral("\n\u2026 (\\d+) log lines dropped\n")).match(QString::fromUtf8(log));
    QVERIFY2(dropped.hasMatch(), log.right(300).constData());
    QVERIFY(dropped.captured(1).toInt() > 0);
    QVERIFY(relays(port));
    QVERIFY(QTest::qWaitFor([&] { log += readLog(); return log.endsWith("(0 connected)\n"); }, 15000));
    for (const QByteArray &line : log.split('\n'))
        QVERIFY2(line.isEmpty() || line.startsWith("client ") || line.contains("log lines dropped"), line.constData());

    // Full once more, then asked to stop.
    QVERIFY(fillLog());
    t.restart();
    relay.terminate();
    QVERIFY(relay.waitForFinished(1000));
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay.exitCode(), 0);
    ::close(logFd);
#endif
}

#ifdef Q_OS_LINUX
namespace {
qint64 rssKb(qint64 pid) { return ProcEntry(pid).status("VmRSS"); }

// `count` connections, 50 at a time, that each send a 32 KB line and reset; the steady clients'
// events go on being served in between.
void writeAndReset(quint16 port, int count)
{
    QElapsedTimer t;
    t.start();
    for (int done = 0; done < count && t.elapsed() < 60000;) {
        std::vector<std::unique_ptr<QTcpSocket>> batch;
        for (int i = 0; i < 50 && done < count; ++i, ++done) {
            batch.push_back(std::make_unique<QTcpSocket>());
            batch.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        // Load, not a check: a connection the relay has not taken in yet is reset all the same.
        (void)QTest::qWaitFor([&] {
            return std::all_of(batch.begin(), batch.end(),
                               [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
        }, 2000);
        const QByteArray line = "#chat1" + QByteArray(32 * 1024, 'c');
        for (auto &s : batch)
            s->write(line);
        (void)QTest::qWaitFor([&] {
            return std::all_of(batch.begin(), batch.end(), [](const auto &s) { return s->bytesToWrite() == 0; });
        }, 2000);
        for (auto &s : batch)
            resetConnection(*s);
    }
}
} // namespace
#endif

// 10,000 connections that write and reset, 50 at a time: the steady clients lose none of their
// lines, and the relay's memory comes back to where it was.
void TestRelay::programChurn()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the relay's memory from /proc");
#else
    QProcess relay;
    relay.start(QStringLiteral(TAGCHAT_RELAY_EXE), {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(relay.waitForStarted(5000));
    const QByteArray first = readLine(relay, 5000);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("port (\\d+)$")).match(QString::fromLatin1(first));
    QVERIFY2(m.hasMatch(), first.constData());
    const quint16 port = quint16(m.captured(1).toUInt());

    Client sender, reader;
    for (Client *c : {&sender, &reader}) {
        c->socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(c->socket.waitForConnected(5000));
    }
    // Both taken in: a line from the sender has reached the reader (one sent before reaches nobody).
    QVERIFY(QTest::qWaitFor([&] {
        sender.socket.write("#chat1taken in\n");
        return QTest::qWaitFor([&] { return reader.received.contains("#chat1taken in\n"); }, 100);
    }, 15000));
    int steadySent = 0;
    QTimer steady;
    connect(&steady, &QTimer::timeout, this, [&] { sender.socket.write("#chat1steady " + QByteArray::number(steadySent++) + '\n'); });
    steady.start(5);

    writeAndReset(port, 1000); // the allocator's pools are set up by now
    QTest::qWait(500);
    const qint64 before = rssKb(relay.processId());
    writeAndReset(port, 10000);
    QTest::qWait(500);
    const qint64 after = rssKb(relay.processId());
    steady.stop();

    const QByteArray last = "#chat1steady " + QByteArray::number(steadySent - 1) + '\n';
    QVERIFY(QTest::qWaitFor([&] { return reader.received.endsWith(last); }, 5000));
    QByteArray steadyLines;
    for (const QByteArray &line : reader.received.split('\n')) {
        const qsizetype at = line.indexOf("#chat1steady ");
        if (at >= 0)
            steadyLines += line.mid(at) + '\n';
    }
    QByteArray want;
    for (int i = 0; i < steadySent; ++i)
        want += "#chat1steady " + QByteArray::number(i) + '\n';
    QCOMPARE(steadyLines, want);
    qInfo("relay RSS %lld KB before, %lld KB after 10,000 connections", before, after);
    QVERIFY(before > 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine, so the relay's resident size says nothing here.
    Q_UNUSED(after);
#else
    QVERIFY2(after - before < 4096, qPrintable(QString::number(after - before)));
#endif

    relay.terminate();
    QVERIFY(relay.waitForFinished(5000));
#endif
}

#ifdef Q_OS_LINUX
namespace {
// CPU seconds the process has used, from /proc.
double cpuSeconds(qint64 pid)
{
    const QList<QByteArray> fields = ProcEntry(pid).stat();
    if (fields.isEmpty())
        return -1;
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}
} // namespace
#endif

// Started with room for few descriptors and given more clients than that: the relay says so
// once, does not spin while the others wait, lets clients that have closed their sending side
// and have nothing waiting go first, and takes the waiting clients in once descriptors are free.
void TestRelay::programDescriptorLimit()
{
#ifndef Q_OS_LINUX
    QSKIP("sets the child's descriptor limit and reads its CPU time from /proc");
#else
    QProcess relay;
    relay.setChildProcessModifier([] {
        const rlimit few{40, 40};
        ::setrlimit(RLIMIT_NOFILE, &few);
    });
    relay.start(QStringLiteral(TAGCHAT_RELAY_EXE), {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(relay.waitForStarted(5000));
    const QByteArray first = readLine(relay, 5000);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("port (\\d+)$")).match(QString::fromLatin1(first));
    QVERIFY2(m.hasMatch(), first.constData());
    const quint16 port = quint16(m.captured(1).toUInt());
    QByteArray log;
    auto connects = [&] {
        log += relay.readAllStandardOutput();
        return int(log.count(" connected from "));
    };

    constexpr int kClients = 60; // the backlog holds those beyond the limit
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    QVERIFY(QTest::qWaitFor([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
    }, 10000));
    QVERIFY(QTest::qWaitFor([&] { connects(); return log.contains("cannot take new clients"); }, 10000));
    const int taken = connects();
    QVERIFY2(taken > 10 && taken < kClients, qPrintable(QString::number(taken)));

    // While the others wait the relay sleeps (a busy loop takes a whole core).
    const double before = cpuSeconds(relay.processId());
    QTest::qWait(1000);
    const double spent = cpuSeconds(relay.processId()) - before;
    QVERIFY2(spent < 0.3, qPrintable(QString::number(spent)));
    QCOMPARE(connects(), taken);
    QCOMPARE(log.count("cannot take new clients"), 1);

    // The first ten that were taken in close their sending side: they go, and ten waiting come in.
    for (int i = 0; i < 10; ++i)
        ::shutdown(int(clients[size_t(i)]->socketDescriptor()), SHUT_WR);
    QVERIFY2(QTest::qWaitFor([&] { return connects() >= taken + 10; }, 10000), log.constData());
    // Ten more close for good.
    for (int i = 10; i < 20; ++i)
        clients[size_t(i)]->abort();
    QVERIFY2(QTest::qWaitFor([&] { return connects() >= std::min(kClients, taken + 20); }, 10000), log.constData());
    relay.terminate();
    QVERIFY(relay.waitForFinished(5000));
#endif
}

// Every option is listed with its default; asking for help starts no relay.
void TestRelay::programHelp()
{
    for (const QString &ask : {QStringLiteral("--help"), QStringLiteral("--help-all")}) {
        QProcess relay;
        relay.start(QStringLiteral(TAGCHAT_RELAY_EXE), {ask});
        QVERIFY(relay.waitForFinished(10000));
        QCOMPARE(relay.exitCode(), 0);
        const QString help = QString::fromLocal8Bit(relay.readAllStandardOutput()).simplified();
        for (const char *option : {"--listen <address>", "--port <port>", "--echo", "--names"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        for (const char *fallback : {"(default 127.0.0.1)", "(default 777, where tagchat looks; where it cannot be bound, as without root, 7777, and the first line says so)", "(default off)",
                                     "(default off: every block passes unchanged)"})
            QVERIFY2(help.contains(QLatin1String(fallback)), fallback);
        QCOMPARE(help.count(QLatin1String("(default ")), 4);
        for (const char *bound : {"at most 256 MB", "more than 64 MB waiting is cut off"})
            QVERIFY2(help.contains(QLatin1String(bound)), bound);
    }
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
    QTest::newRow("host name") << QStringList{QStringLiteral("--listen"), QStringLiteral("example.org")};
    // A documentation address no interface has; binding sends nothing.
    QTest::newRow("address not of this machine") << QStringList{QStringLiteral("--listen"), QStringLiteral("192.0.2.1")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")};
    QTest::newRow("stray argument") << QStringList{QStringLiteral("extra")};
    QTest::newRow("port in use") << QStringList{port, QStringLiteral("BUSY")};
    QTest::newRow("port twice") << QStringList{port, QStringLiteral("0"), port, QStringLiteral("0")};
    QTest::newRow("port twice, other values")
        << QStringList{port, QStringLiteral("7777"), QStringLiteral("--port=7778")};
    QTest::newRow("listen twice")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--listen"),
                       QStringLiteral("::1")};
    QTest::newRow("flag twice") << QStringList{QStringLiteral("--echo"), QStringLiteral("--echo")};
}

// Each is one line on stderr, exit code 2 and nothing on stdout (scripts read its first line).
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
    QVERIFY2(err.endsWith(QLatin1Char('\n')) && err.count(QLatin1Char('\n')) == 1, qPrintable(err));
    if (!expectedError.isEmpty())
        QVERIFY2(err.contains(expectedError), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestRelay)
#include "test_relay.moc"
