// The session on its own, against a real local server: its state and signals, presence before
// nickname, and how every ending looks to whoever watches it. The window's view of the same
// endings is in test_window_session.cpp.
#include "session.h"
#include "apperror.h"

#include "localserver.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

using State = chat::Session::State;
Q_DECLARE_METATYPE(State)

namespace {

bool openSession(chat::Session &session, LocalServer &server)
{
    session.setAddress(QStringLiteral("127.0.0.1"));
    session.setPort(server.port());
    session.open();
    return server.waitForReceived("#online") && waitUntil([&] { return session.active(); });
}

// Every signal of a session, in the order it came, as text.
struct SessionLog : QObject {
    explicit SessionLog(chat::Session &session)
    {
        connect(&session, &chat::Session::connected, this, [this] { events << "connected"; });
        connect(&session, &chat::Session::disconnected, this, [this] { events << "disconnected"; });
        connect(&session, &chat::Session::stateChanged, this,
                [this](State s) { events << QStringLiteral("state %1").arg(int(s)); });
        connect(&session, &chat::Session::blockReceived, this,
                [this](const platform::SharedBytes &b, int channel) {
                    events << QStringLiteral("block %1 %2").arg(channel).arg(QString::fromLatin1(b.view().toByteArray()));
                });
        connect(&session, &chat::Session::errorOccurred, this, [this](const QString &m) { events << "error " + m; });
    }
    QStringList events;
};

// A server that resets every connection as soon as it has taken it.
class ResettingServer : public QTcpServer {
public:
    int accepted = 0;
    ResettingServer() { listen(QHostAddress::LocalHost, 0); }

protected:
    void incomingConnection(qintptr fd) override
    {
        ++accepted;
        struct linger abortive {1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(int(fd));
    }
};

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<State>(); }

    void stateChangesOnlyWhenItChanges()
    {
        LocalServer server;
        chat::Session session;
        SessionLog log(session);
        QVERIFY(openSession(session, server));
        session.open(); // connected: nothing new
        session.setAddress(QStringLiteral("127.0.0.1"));
        server.send("#chat3three");
        QTRY_COMPARE(log.events.size(), 4);
        server.closePeer();
        QTRY_COMPARE(log.events.size(), 6);
        QCOMPARE(log.events, (QStringList{"state 1", "connected", "state 2", "block 2 #chat3three", "disconnected", "state 0"}));
        QCOMPARE(server.reads(), QList<QByteArray>{"#online"});
    }

    // The nickname goes out right away when connected, right after the presence when the connect is
    // still pending, and never when there is no connection at all.
    void nicknameFollowsPresence()
    {
        LocalServer server;
        chat::Session session;
        session.announceNickname("idle");
        session.setAddress(QStringLiteral("127.0.0.1"));
        session.setPort(server.port());
        session.open();
        QCOMPARE(session.state(), State::Connecting);
        session.announceNickname("\xCF\xE5\xF2\xFF");
        QVERIFY(server.waitForReceived("#online#nickn\xCF\xE5\xF2\xFF"));
        session.announceNickname("b");
        QVERIFY(server.waitForReceived("#online#nickn\xCF\xE5\xF2\xFF#nicknb"));
        QCOMPARE(session.nickname(), QByteArray("b"));
    }

    // A send that meets a reset ends the connection once and says what a read would have said.
    void aResetReadsTheSameOnSendAndOnReceive_data()
    {
        QTest::addColumn<bool>("seenBySend");
        QTest::newRow("seen by a read") << false;
        QTest::newRow("seen by a send") << true;
    }
    void aResetReadsTheSameOnSendAndOnReceive()
    {
        QFETCH(bool, seenBySend);
        LocalServer server;
        chat::Session session;
        QVERIFY(openSession(session, server));
        SessionLog log(session);
        server.resetPeer();
        QString thrown;
        if (seenBySend) {
            QVERIFY(waitForResetAt(session.socket().descriptor())); // no event is handled meanwhile
            try {
                session.sendOnChannel(0, "late");
            } catch (const platform::AppError &e) {
                thrown = e.message();
            }
            QCOMPARE(thrown, QStringLiteral("Asynchronous socket error 104"));
        }
        QStringList expected {"disconnected", "state 0"};
        if (!seenBySend)
            expected << "error Asynchronous socket error 104";
        QTRY_COMPARE(log.events, expected);
        QVERIFY(!session.active());
    }

    // A handler that holds a read back (as a box opened inside it does) still gets everything the
    // server sent before it closed, before the ending.
    void whatArrivesWhileAReadIsHeldBackComesBeforeTheEnd()
    {
        LocalServer server;
        chat::Session session;
        QVERIFY(openSession(session, server));
        SessionLog log(session);
        bool heldOnce = false;
        connect(&session, &chat::Session::blockReceived, this, [&] {
            if (heldOnce)
                return;
            heldOnce = true;
            QTimer::singleShot(20, &server, [&] {
                server.send("#chat2second");
                server.closePeer();
            });
            QEventLoop hold;
            QTimer::singleShot(400, &hold, &QEventLoop::quit);
            hold.exec();
        });
        server.send("#chat1first");
        QTRY_VERIFY(log.events.contains("disconnected"));
        QCOMPARE(log.events, (QStringList{"block 0 #chat1first", "block 1 #chat2second", "disconnected", "state 0"}));
    }

    // One press against a server that resets every connection at once: one connect, and the user
    // reads the same every time.
    void aServerThatResetsAtOnceGetsOneConnectPerAttempt()
    {
        ResettingServer server;
        chat::Session session;
        QStringList messages;
        connect(&session, &chat::Session::errorOccurred, this, [&](const QString &m) { messages << m; });
        session.setAddress(QStringLiteral("127.0.0.1"));
        session.setPort(server.serverPort());
        constexpr int kAttempts = 40;
        for (int i = 0; i < kAttempts; ++i) {
            session.open();
            QVERIFY(waitUntil([&] { return messages.size() == i + 1 && session.state() == State::Idle; }));
            QTest::qWait(5);
            QCOMPARE(server.accepted, i + 1);
        }
        QCOMPARE(messages, QStringList(kAttempts, QStringLiteral("Asynchronous socket error 104")));
    }
};

QTEST_MAIN(TestSession)
#include "test_session.moc"
