#include "Unit1.h"
#include "session.h"
#include "captionlog.h"
#include "dialogs.h"
#include "localserver.h"
#include "messagelist.h"
#include "connectwindow.h"
#include "stalledlistener.h"
#include "windowfixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray kPetya("\xCF\xE5\xF2\xFF"); // "Петя" in Windows-1251

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Presses the connect button with the given fields; the dialogs answer from inside.
void pressConnect(TForm1 &form, const QString &address, const QString &port)
{
    form.Edit1->setText(address);
    form.Edit2->setText(port);
    QTest::mouseClick(form.Button2, Qt::LeftButton);
}

} // namespace

class TestLifecycle : public QObject {
    Q_OBJECT
private slots:
    void presenceThenNicknameAsTwoSends()
    {
        WindowFixture f;
        f.dialogs.answers = {{QStringLiteral("Петя"), true, [&] { return f.server.received() == "#online"; }}};
        pressConnect(f.form, "127.0.0.1", f.server.portText());

        QCOMPARE(f.dialogs.promptCaptions, QStringList{QStringLiteral("Смена ника")});
        QCOMPARE(f.dialogs.promptLabels, QStringList{QStringLiteral("Введи свой ник")});
        QVERIFY(f.server.waitForReceived("#online#nickn" + kPetya));
        QCOMPARE(f.server.reads(), (QList<QByteArray>{"#online", "#nickn" + kPetya}));
        QCOMPARE(f.form.windowTitle(), kConnected);
        QCOMPARE(int(ConnectedFlag), 1);
        QVERIFY(f.form.session()->active());
        QCOMPARE(Nickname, kPetya);
        QVERIFY(f.dialogs.boxes.isEmpty());
    }

    // Cancel, Escape and an empty OK bring the prompt back; spaces are a valid nickname.
    void promptRepeatsUntilANicknameIsGiven()
    {
        WindowFixture f(false);
        f.dialogs.answers = {{QString(), false, {}}, {QString(), true, {}}, {QStringLiteral("   "), true, {}}};
        pressConnect(f.form, "127.0.0.1", f.server.portText());
        QCOMPARE(f.dialogs.promptsShown, 3);
        QVERIFY(f.server.waitForReceived("#online#nickn   "));
    }

    void cleanCloseByServer()
    {
        WindowFixture f(false);
        QVERIFY(f.connect());
        f.server.send("#chat1last words");
        f.server.closePeer();
        QTRY_COMPARE(f.form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(int(ConnectedFlag), 0);
        QVERIFY(!f.form.session()->active());
        // What came before the close was filed first, and nothing is forgotten.
        QCOMPARE(f.form.ListBox1->count(), 1);
        QCOMPARE(f.form.ListBox1->lineText(0), QStringLiteral("last words"));
        QCOMPARE(Nickname, QByteArray("a"));
        QVERIFY(f.dialogs.boxes.isEmpty());
    }

    void refusedConnectIsReported()
    {
        Dialogs dialogs;
        TForm1 form;
        // The failure arrives while the prompt is open; the nickname then goes nowhere.
        dialogs.answers = {{QStringLiteral("x"), true, [&] { return !dialogs.boxes.isEmpty(); }}};
        pressConnect(form, "127.0.0.1", QString::number(closedPort()));
        QCOMPARE(dialogs.promptsShown, 1);
        QCOMPARE(dialogs.boxTexts(), QStringList{QStringLiteral("Asynchronous socket error 111.")});
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("test_lifecycle"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(int(ConnectedFlag), 0);
        QVERIFY(!form.session()->active());
    }

    void failuresBeforeThePrompt_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        QTest::newRow("port not an integer") << "127.0.0.1" << "7a7" << "'7a7' is not a valid integer value.";
        QTest::newRow("trailing space") << "127.0.0.1" << "777 " << "'777 ' is not a valid integer value.";
        QTest::newRow("empty port") << "127.0.0.1" << "" << "'' is not a valid integer value.";
        QTest::newRow("empty address") << "" << "777" << "No address specified.";
        QTest::newRow("refused at once") << "255.255.255.255" << "777"
                                         << "Windows socket error: Network is unreachable (101), on API 'connect'";
    }
    void failuresBeforeThePrompt()
    {
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, message);
        Dialogs dialogs;
        TForm1 form;
        pressConnect(form, address, port);
        QTRY_COMPARE(dialogs.boxTexts(), QStringList{message});
        QCOMPARE(dialogs.promptsShown, 0);
        QCOMPARE(form.windowTitle(), QStringLiteral("Client"));
        QVERIFY(!form.session()->active());
        QVERIFY(!(form.session()->state() == chat::Session::State::Connecting));
    }

    // The port text goes through the integer conversion, and only its low 16 bits count.
    void portTextsThatReachTheServer_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("decimal") << "%1";
        QTest::newRow("leading spaces") << "   %1";
        QTest::newRow("plus") << "+%1";
        QTest::newRow("hex dollar") << "$%2";
        QTest::newRow("hex 0x") << "0x%2";
        QTest::newRow("65536 above") << "%3";
    }
    void portTextsThatReachTheServer()
    {
        QFETCH(QString, form);
        WindowFixture f(false);
        f.dialogs.answers = {{QStringLiteral("n"), true, {}}};
        QString text = form;
        text.replace("%1", QString::number(f.server.port()))
            .replace("%2", QString::number(f.server.port(), 16))
            .replace("%3", QString::number(f.server.port() + 65536));
        pressConnect(f.form, "127.0.0.1", text);
        QVERIFY(f.server.waitForReceived("#online#nicknn"));
    }

    // Besides numeric IPv4, the address may be an IPv6 literal or a name, looked up without blocking.
    void addressForms_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("listen");
        QTest::newRow("IPv4") << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("IPv6 literal") << "::1" << "::1";
        QTest::newRow("host name") << "localhost" << "127.0.0.1";
        QTest::newRow("name in capitals") << "LOCALHOST" << "127.0.0.1";
    }
    void addressForms()
    {
        QFETCH(QString, address);
        QFETCH(QString, listen);
        QTcpServer server;
        if (!server.listen(QHostAddress(listen), 0))
            QSKIP("no such loopback address here");
        if (QHostAddress(address).isNull()) {
            // Only a name the hosts file answers: anything else could ask a name server elsewhere.
            QFile hosts(QStringLiteral("/etc/hosts"));
            const bool listed = hosts.open(QIODevice::ReadOnly)
                && QString::fromLatin1(hosts.readAll()).contains(QRegularExpression(QStringLiteral("(^|\\n)\\s*") + QRegularExpression::escape(listen) + QStringLiteral("\\s[^\\n]*\\blocalhost\\b")));
            if (!listed)
                QSKIP("the hosts file does not give the name the loopback address");
        }
        Dialogs dialogs;
        TForm1 form;
        dialogs.answers = {{QStringLiteral("n"), true, [&] { return form.session()->active(); }}};
        pressConnect(form, address, QString::number(server.serverPort()));
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
        QCOMPARE(form.windowTitle(), kConnected);
        QVERIFY(dialogs.boxes.isEmpty());
        QCOMPARE(dialogs.answersForced, 0);
    }

    // A name that cannot be found is reported as the system's ENXIO (6).
    void failedLookupIsReportedLikeAFailedConnect()
    {
        // A label over 63 characters: Qt refuses the name itself, so no query leaves the machine.
        const QString name = QString(64, 'a') + QStringLiteral(".invalid");
        QVERIFY2(QUrl::toAce(name).isEmpty(), "the name would reach the resolver");
        Dialogs dialogs;
        TForm1 form;
        dialogs.answers = {{QStringLiteral("x"), true, [&] { return !dialogs.boxes.isEmpty(); }}};
        pressConnect(form, name, "777");
        QCOMPARE(dialogs.promptsShown, 1);
        QCOMPARE(dialogs.boxTexts(), QStringList{QStringLiteral("Asynchronous socket error 6.")});
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("test_lifecycle"));
        QCOMPARE(dialogs.answersForced, 0);
        QCOMPARE(form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(form.session()->state(), chat::Session::State::Idle);
        QCOMPARE(int(ConnectedFlag), 0);
        // Qt refused the name itself; a resolver would have said something else.
        QCOMPARE(QHostInfo::fromName(name).errorString(), QStringLiteral("Invalid hostname"));
    }

    void resetEndsTheConnection()
    {
        WindowFixture f(false);
        QVERIFY(f.connect());
        f.server.resetPeer();
        QTRY_COMPARE(f.dialogs.boxTexts(), QStringList{QStringLiteral("Asynchronous socket error 104.")});
        QCOMPARE(f.form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(int(ConnectedFlag), 0);
        QVERIFY(!f.form.session()->active());
    }

    void changedPortWhileConnectedIsRefused()
    {
        WindowFixture f(false);
        QVERIFY(f.connect());
        pressConnect(f.form, "127.0.0.1", QString::number(f.server.port() + 1));
        QTRY_COMPARE(f.dialogs.boxTexts(), QStringList{QStringLiteral("Can't change value while socket is active.")});
        QCOMPARE(f.dialogs.promptsShown, 1);
        QVERIFY(f.form.session()->active());
        QCOMPARE(f.form.windowTitle(), kConnected);
        QTest::qWait(50);
        QVERIFY(!f.server.peerClosed());
    }

    // Pressing again with the same fields changes the nickname only.
    void pressingAgainSendsOnlyANewNickname()
    {
        WindowFixture f(false);
        QVERIFY(f.connect());
        f.dialogs.answers = {{QStringLiteral("b"), true, {}}};
        pressConnect(f.form, "127.0.0.1", "0" + f.server.portText()); // same integer
        QVERIFY(f.server.waitForReceived("#nicknb"));
        QCOMPARE(f.server.connectionCount(), 1);
        QCOMPARE(Nickname, QByteArray("b"));
    }

    // A nickname given while the connect is still pending goes out once, after the presence.
    void nicknameGivenWhilePendingFollowsPresence()
    {
        StalledListener listener;
        QVERIFY(listener.ok());
        Dialogs dialogs;
        TForm1 form;
        bool pendingAtAnswer = false;
        dialogs.answers = {{QStringLiteral("late"), true, [&] {
            QTest::qWait(300);
            pendingAtAnswer = (form.session()->state() == chat::Session::State::Connecting);
            return true;
        }}};
        pressConnect(form, "127.0.0.1", QString::number(listener.port()));
        if (!pendingAtAnswer)
            QSKIP("the system completed the connect at once");
        QCOMPARE(form.windowTitle(), QStringLiteral("Client"));

        // Make room: the retried SYN gets through and the connection completes.
        const int filler = listener.acceptOne();
        QTRY_VERIFY_WITH_TIMEOUT(form.session()->active(), 10000);
        const int client = listener.acceptOne();
        QVERIFY(client >= 0);
        QByteArray got;
        const QByteArray expected("#online#nicknlate");
        QTRY_COMPARE_WITH_TIMEOUT([&] {
            char buf[256];
            const ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                got.append(buf, n);
            return got;
        }(), expected, 5000);
        QTest::qWait(200);
        char buf[256];
        QVERIFY(::recv(client, buf, sizeof buf, MSG_DONTWAIT) <= 0); // and nothing twice
        ::close(client);
        ::close(filler);
    }

    // Pressing again while an attempt is pending abandons it for a fresh one with the new fields.
    void pressingAgainWhilePendingStartsAfresh()
    {
        StalledListener listener;
        QVERIFY(listener.ok());
        WindowFixture f(false);
        f.dialogs.answers = {{QStringLiteral("first"), true, {}}};
        pressConnect(f.form, "127.0.0.1", QString::number(listener.port()));
        if (!(f.form.session()->state() == chat::Session::State::Connecting))
            QSKIP("the system completed the connect at once");
        f.dialogs.answers = {{QStringLiteral("second"), true, {}}};
        pressConnect(f.form, "127.0.0.1", f.server.portText());
        QVERIFY(f.server.waitForReceived("#online#nicknsecond"));
        // The abandoned attempt never completes, even once the stalled listener makes room.
        const int filler = listener.acceptOne();
        QTest::qWait(1500);
        QCOMPARE(f.form.windowTitle(), kConnected);
        QCOMPARE(f.server.received(), QByteArray("#online#nicknsecond"));
        ::close(filler);
    }

    void destroyingTheWindowClosesTheConnection()
    {
        LocalServer server;
        Dialogs dialogs;
        {
            TForm1 form;
            QVERIFY(connectWindow(form, server, dialogs));
        }
        QVERIFY(server.waitForPeerClosed());
        QCOMPARE(int(ConnectedFlag), 0);
    }

    // Nothing handed to send is dropped when the peer reads slowly.
    void largeMessageToASlowServerArrivesWhole()
    {
        WindowFixture f(false);
        QVERIFY(f.connect());
        f.server.setReading(false);

        QByteArray big(24 * 1024 * 1024, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + (i >> 13));
        f.form.session()->sendOnChannel(1, big);
        f.form.Edit4->setText(QStringLiteral("after"));
        QTest::mouseClick(f.form.Button3, Qt::LeftButton);
        QVERIFY(f.form.session()->pendingOutput() > 0); // the system could not take it all
        QTest::qWait(300);
        f.server.setReading(true);
        QVERIFY(f.server.waitForReceived("#chat2" + big + "#chat2after", 20000));
        QVERIFY(f.dialogs.boxes.isEmpty());
    }

    // Asked to quit while the prompt is open: the prompt ends and nothing is sent.
    void quitWhilePromptIsOpenSendsNothing()
    {
        WindowFixture f(false);
        f.dialogs.onPromptShown = [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); };
        pressConnect(f.form, "127.0.0.1", f.server.portText());
        QCOMPARE(f.dialogs.promptsShown, 1);
        QVERIFY(f.server.waitForReceived("#online"));
        QTest::qWait(100);
        QCOMPARE(f.server.received(), QByteArray("#online"));
    }
};

QTEST_MAIN(TestLifecycle)
#include "test_lifecycle.moc"
