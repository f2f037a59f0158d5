// --reconnect: the connection comes back by itself after the server ends it, saying what the
// connect button and the prompt would; never after the user's own ending, never without the option.
#include "Unit1.h"
#include "connectwindow.h"
#include "cp1251.h"
#include "dialogs.h"
#include "localserver.h"
#include "reconnector.h"
#include "session.h"
#include "trayicon.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

namespace {
// One step of the back-off in these tests (a second in the program).
constexpr auto kUnit = 5ms;
// Where connections that do not last are told from one that does: 60 of these is longer than
// any stall of a loaded machine between a connect and its ending.
constexpr auto kSteadyTestUnit = 20ms;

// A window that reconnects by itself (or not) to a server that can go away.
WindowFixture::Options reconnecting(bool reconnect = true, std::chrono::milliseconds unit = kUnit)
{
    WindowFixture::Options options;
    if (reconnect)
        options.reconnect = unit;
    return options;
}

// The waits the reconnector announced, in units.
struct Delays {
    QList<qint64> units;
    explicit Delays(chat::Reconnector *r, std::chrono::milliseconds unit = kUnit)
    {
        QObject::connect(r, &chat::Reconnector::nextTryChanged, r, [this, r, unit](const QDateTime &at) {
            if (at.isValid())
                units.append(r->pendingDelay() / unit);
        });
    }
};
} // namespace

class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void comesBackAfterTheServerEndsIt_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("server closes") << false << QStringList{};
        // The reset itself is reported as designed; the retries are not.
        QTest::newRow("server resets") << true << QStringList{QStringLiteral("Asynchronous socket error 104.")};
    }
    void comesBackAfterTheServerEndsIt()
    {
        QFETCH(bool, reset);
        QFETCH(QStringList, boxes);
        WindowFixture s(reconnecting());
        QVERIFY(s.connect(QStringLiteral("Петя")));
        // Editing a field while connected cancels nothing that is up: the connection is still watched.
        s.form.Edit2->setText(s.server->portText() + QLatin1Char(' '));
        s.form.Edit2->setText(s.server->portText());
        Delays delays(s.form.reconnector());
        for (int round = 2; round <= 3; ++round) {
            reset ? s.server->resetPeer() : s.server->closePeer();
            QVERIFY(s.server->waitForConnection(round));
            // Exactly what the connect button and the prompt send, in that order, on the new connection.
            QVERIFY(s.server->waitForReceived("#online#nickn" + platform::encode1251(u"Петя")));
            QTRY_COMPARE(s.form.windowTitle(), QStringLiteral("Client подключено"));
            QCOMPARE(ConnectedFlag, quint8(1));
            QCOMPARE(s.dialogs.promptsShown, 1);
            QTRY_COMPARE(s.dialogs.boxTexts(), boxes);
            s.dialogs.boxes.clear();
        }
        // The first try comes after one unit; the second connection ended soon after it was
        // made, so the wait before the next is doubled.
        QCOMPARE(delays.units, (QList<qint64>{1, 2}));
        QVERIFY(!s.form.reconnector()->retryPending());
    }

    // The server goes away and comes back on the same address and port, IPv4 or IPv6 alike.
    void comesBackWhenTheServerReturns_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1");
        QTest::newRow("::1") << QStringLiteral("::1");
    }
    void comesBackWhenTheServerReturns()
    {
        QFETCH(QString, address);
        WindowFixture s(reconnecting());
        const QHostAddress host(address);
        s.server = std::make_unique<LocalServer>(host, 0);
        if (!s.server->isListening())
            QSKIP("no loopback on this address here");
        QVERIFY(connectWindow(s.form, *s.server, s.dialogs, QStringLiteral("Петя"), address));
        const quint16 port = s.server->port();
        Delays delays(s.form.reconnector());
        s.server.reset(); // the connection ends and nothing listens there for a while
        QTRY_VERIFY(delays.units.size() >= 3); // some tries have failed meanwhile
        QCOMPARE(s.form.windowTitle(), QStringLiteral("Client"));
        s.server = std::make_unique<LocalServer>(host, port);
        QVERIFY(s.server->isListening());
        QVERIFY(s.server->waitForReceived("#online#nickn" + platform::encode1251(u"Петя"), 10000));
        QTRY_COMPARE(s.form.windowTitle(), QStringLiteral("Client подключено"));
        QCOMPARE(s.dialogs.boxTexts(), QStringList{});
    }

    // Against a server that is gone: no box for any failed try, the waits double up to 60 units
    // and stay there, and the user's own action ends them.
    void backsOffUntilTheUserActs_data()
    {
        QTest::addColumn<bool>("pressConnect");
        QTest::newRow("port field edited") << false;
        QTest::newRow("connect pressed") << true;
    }
    void backsOffUntilTheUserActs()
    {
        QFETCH(bool, pressConnect);
        WindowFixture s(reconnecting());
        QVERIFY(s.connect(QStringLiteral("a")));
        Delays delays(s.form.reconnector());
        s.server.reset(); // the connection ends and nothing listens there any more
        QTRY_COMPARE_WITH_TIMEOUT(delays.units.size(), 9, 5000);
        QCOMPARE(delays.units, (QList<qint64>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
        QCOMPARE(s.dialogs.boxTexts(), QStringList{});
        QCOMPARE(s.form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(ConnectedFlag, quint8(0));
        // Instead of a box, the tray says when the next try is.
        const QString nextTry = QStringLiteral("Следующая попытка в ");
        QTRY_VERIFY(s.form.trayIcon()->toolTip().contains(nextTry));

        if (pressConnect) {
            s.dialogs.answers = {{QStringLiteral("a"), true, {}}};
            QTest::mouseClick(s.form.Button2, Qt::LeftButton);
            // The user's own attempt is the user's to see.
            QTRY_COMPARE(s.dialogs.boxes.size(), 1);
        } else {
            QTest::keyClick(s.form.Edit2, Qt::Key_0);
        }
        QVERIFY(!s.form.reconnector()->retryPending());
        QTRY_VERIFY(!s.form.trayIcon()->toolTip().contains(nextTry));
        QTest::qWait(int(3 * chat::Reconnector::kMaxDelayUnits * kUnit.count()));
        QCOMPARE(delays.units.size(), 9);
        QCOMPARE(s.dialogs.boxes.size(), pressConnect ? 1 : 0);
    }

    // Against a server that accepts every connection and drops it at once: the waits double up to
    // 60 units as if no connection had been made, a connection that stayed up 60 units starts
    // them again from one, and while the box of one ending is open the others open none: the
    // tray tells the latest.
    void backsOffFromConnectionsThatDoNotLast_data()
    {
        QTest::addColumn<LocalServer::Ending>("ending");
        QTest::newRow("closes at once") << LocalServer::Ending::Close;
        QTest::newRow("resets at once") << LocalServer::Ending::Reset;
    }
    void backsOffFromConnectionsThatDoNotLast()
    {
        QFETCH(LocalServer::Ending, ending);
        const auto end = [&](LocalServer &server) {
            ending == LocalServer::Ending::Reset ? server.resetPeer() : server.closePeer();
        };
        WindowFixture s(reconnecting(true, kSteadyTestUnit));
        QVERIFY(s.connect(QStringLiteral("a")));
        Delays delays(s.form.reconnector(), kSteadyTestUnit);
        constexpr int kToTheCap = 8;
        QString tipWithTheBoxOpen;
        s.dialogs.closeBoxesWhen = [&] { // the user comes back once the waits are at the cap
            if (delays.units.size() < kToTheCap)
                return false;
            tipWithTheBoxOpen = s.form.trayIcon()->toolTip();
            return true;
        };
        s.server->endEachConnection(ending);
        end(*s.server);
        QTRY_COMPARE_WITH_TIMEOUT(delays.units.size(), kToTheCap, 15000);
        QCOMPARE(delays.units, (QList<qint64>{1, 2, 4, 8, 16, 32, 60, 60}));
        QCOMPARE(s.server->connectionCount(), kToTheCap);
        QVERIFY2(s.dialogs.mostBoxesOpen <= 1, qPrintable(s.dialogs.boxTexts().join(QLatin1Char('|'))));
        if (ending == LocalServer::Ending::Reset) {
            const QString reset = QStringLiteral("Asynchronous socket error 104.");
            QCOMPARE(s.dialogs.boxTexts(), QStringList{reset});
            QVERIFY2(tipWithTheBoxOpen.contains(QStringLiteral("Связь прервалась в ")) && tipWithTheBoxOpen.contains(reset),
                     qPrintable(tipWithTheBoxOpen));
            QTRY_VERIFY(!s.form.trayIcon()->toolTip().contains(QStringLiteral("Связь прервалась"))); // box closed
        }

        // A connection that stays up long enough.
        s.server->endEachConnection(LocalServer::Ending::None);
        QVERIFY(s.server->waitForConnection(kToTheCap + 1, 10000));
        QVERIFY(s.server->waitForReceived("#online#nickna"));
        QElapsedTimer up; // started after the reconnector's own clock
        up.start();
        QTRY_VERIFY_WITH_TIMEOUT(up.elapsed() > chat::Reconnector::kSteadyUnits * kSteadyTestUnit.count(), 10000);
        end(*s.server);
        QTRY_COMPARE(delays.units.size(), kToTheCap + 1);
        QCOMPARE(delays.units.last(), 1);
        QVERIFY(s.server->waitForConnection(kToTheCap + 2));
        // The box of the first ending was closed: this ending is told in one of its own.
        QTRY_COMPARE(s.dialogs.boxes.size(), ending == LocalServer::Ending::Reset ? 2 : 0);
        QVERIFY(s.dialogs.mostBoxesOpen <= 1);
    }

    void staysDownWhenItShould_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("without the option, server closes") << false << false;
        QTest::newRow("the window closes") << true << true;
    }
    void staysDownWhenItShould()
    {
        QFETCH(bool, reconnect);
        QFETCH(bool, closeWindow);
        WindowFixture s(reconnecting(reconnect));
        QVERIFY(s.connect(QStringLiteral("a")));
        if (closeWindow)
            s.closeWindow();
        else
            s.server->closePeer();
        QVERIFY(s.server->waitForPeerClosed());
        QTest::qWait(int(10 * kUnit.count()) + 200);
        QCOMPARE(s.server->connectionCount(), 1);
        if (!closeWindow) {
            QCOMPARE(s.form.windowTitle(), QStringLiteral("Client"));
            QCOMPARE(s.form.reconnector(), nullptr);
        }
    }
};

QTEST_MAIN(TestReconnect)
#include "test_reconnect.moc"
