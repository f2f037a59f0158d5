#include "Unit1.h"
#include "session.h"
#include "captionlog.h"
#include "dialogs.h"
#include "localserver.h"
#include "messagelist.h"
#include "connectwindow.h"
#include "stalledlistener.h"

#include <QLineEdit>
#include <QPushButton>
#include <QHostInfo>
#include <QTcpServer>
#include <QTest>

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
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        form.show();
        dialogs.answers = {{QStringLiteral("Петя"), true, [&] { return server.received() == "#online"; }}};
        pressConnect(form, "127.0.0.1", server.portText());

        QCOMPARE(dialogs.promptCaptions, QStringList{QStringLiteral("Смена ника")});
        QCOMPARE(dialogs.promptLabels, QStringList{QStringLiteral("Введи свой ник")});
        QVERIFY(server.waitForReceived("#online#nickn" + kPetya));
        QCOMPARE(server.reads(), (QList<QByteArray>{"#online", "#nickn" + kPetya}));
        QCOMPARE(form.windowTitle(), kConnected);
        QCOMPARE(int(ConnectedFlag), 1);
        QVERIFY(form.session()->active());
        QCOMPARE(Nickname, kPetya);
        QVERIFY(dialogs.boxes.isEmpty());
    }

    // Cancel, Escape and an empty OK bring the prompt back; spaces are a valid nickname.
    void promptRepeatsUntilANicknameIsGiven()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        dialogs.answers = {{QString(), false, {}}, {QString(), true, {}}, {QStringLiteral("   "), true, {}}};
        pressConnect(form, "127.0.0.1", server.portText());
        QCOMPARE(dialogs.promptsShown, 3);
        QVERIFY(server.waitForReceived("#online#nickn   "));
    }

    void cleanCloseByServer()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        QVERIFY(connectWindow(form, server, dialogs));
        server.send("#chat1last words");
        server.closePeer();
        QTRY_COMPARE(form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(int(ConnectedFlag), 0);
        QVERIFY(!form.session()->active());
        // What came before the close was filed first, and nothing is forgotten.
        QCOMPARE(form.ListBox1->count(), 1);
        QCOMPARE(form.ListBox1->lineText(0), QStringLiteral("last words"));
        QCOMPARE(Nickname, QByteArray("a"));
        QVERIFY(dialogs.boxes.isEmpty());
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
        LocalServer server;
        Dialogs dialogs;
        TForm1 window;
        dialogs.answers = {{QStringLiteral("n"), true, {}}};
        QString text = form;
        text.replace("%1", QString::number(server.port()))
            .replace("%2", QString::number(server.port(), 16))
            .replace("%3", QString::number(server.port() + 65536));
        pressConnect(window, "127.0.0.1", text);
        QVERIFY(server.waitForReceived("#online#nicknn"));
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
        if (QHostAddress(address).isNull() && !QHostInfo::fromName(address).addresses().contains(QHostAddress(listen)))
            QSKIP("this machine does not resolve the name to the loopback address");
        Dialogs dialogs;
        TForm1 form;
        dialogs.answers = {{QStringLiteral("n"), true, [&] { return form.session()->active(); }}};
        pressConnect(form, address, QString::number(server.serverPort()));
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
        QCOMPARE(form.windowTitle(), kConnected);
        QVERIFY(dialogs.boxes.isEmpty());
        QCOMPARE(dialogs.answersForced, 0);
    }

    void failedLookupIsReportedLikeAFailedConnect()
    {
        Dialogs dialogs;
        TForm1 form;
        dialogs.answers = {{QStringLiteral("x"), true, [&] { return !dialogs.boxes.isEmpty(); }}};
        pressConnect(form, "no such host", "777");
        QCOMPARE(dialogs.boxes.size(), 1);
        QVERIFY2(dialogs.boxes[0].text.startsWith("Asynchronous socket error "), qPrintable(dialogs.boxes[0].text));
        QCOMPARE(form.windowTitle(), QStringLiteral("Client"));
        QVERIFY(!(form.session()->state() == chat::Session::State::Connecting));
    }

    void resetEndsTheConnection()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        QVERIFY(connectWindow(form, server, dialogs));
        server.resetPeer();
        QTRY_COMPARE(dialogs.boxTexts(), QStringList{QStringLiteral("Asynchronous socket error 104.")});
        QCOMPARE(form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(int(ConnectedFlag), 0);
        QVERIFY(!form.session()->active());
    }

    void changedPortWhileConnectedIsRefused()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        QVERIFY(connectWindow(form, server, dialogs));
        pressConnect(form, "127.0.0.1", QString::number(server.port() + 1));
        QTRY_COMPARE(dialogs.boxTexts(), QStringList{QStringLiteral("Can't change value while socket is active.")});
        QCOMPARE(dialogs.promptsShown, 1);
        QVERIFY(form.session()->active());
        QCOMPARE(form.windowTitle(), kConnected);
        QTest::qWait(50);
        QVERIFY(!server.peerClosed());
    }

    // Pressing again with the same fields changes the nickname only.
    void pressingAgainSendsOnlyANewNickname()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        QVERIFY(connectWindow(form, server, dialogs));
        dialogs.answers = {{QStringLiteral("b"), true, {}}};
        pressConnect(form, "127.0.0.1", "0" + server.portText()); // same integer
        QVERIFY(server.waitForReceived("#nicknb"));
        QCOMPARE(server.connectionCount(), 1);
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
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        dialogs.answers = {{QStringLiteral("first"), true, {}}};
        pressConnect(form, "127.0.0.1", QString::number(listener.port()));
        if (!(form.session()->state() == chat::Session::State::Connecting))
            QSKIP("the system completed the connect at once");
        dialogs.answers = {{QStringLiteral("second"), true, {}}};
        pressConnect(form, "127.0.0.1", server.portText());
        QVERIFY(server.waitForReceived("#online#nicknsecond"));
        // The abandoned attempt never completes, even once the stalled listener makes room.
        const int filler = listener.acceptOne();
        QTest::qWait(1500);
        QCOMPARE(form.windowTitle(), kConnected);
        QCOMPARE(server.received(), QByteArray("#online#nicknsecond"));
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
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        QVERIFY(connectWindow(form, server, dialogs));
        server.setReading(false);

        QByteArray big(24 * 1024 * 1024, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + (i >> 13));
        form.session()->sendOnChannel(1, big);
        form.Edit4->setText(QStringLiteral("after"));
        QTest::mouseClick(form.Button3, Qt::LeftButton);
        QVERIFY(form.session()->pendingOutput() > 0); // the system could not take it all
        QTest::qWait(300);
        server.setReading(true);
        QVERIFY(server.waitForReceived("#chat2" + big + "#chat2after", 20000));
        QVERIFY(dialogs.boxes.isEmpty());
    }

    // Asked to quit while the prompt is open: the prompt ends and nothing is sent.
    void quitWhilePromptIsOpenSendsNothing()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        dialogs.onPromptShown = [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); };
        pressConnect(form, "127.0.0.1", server.portText());
        QCOMPARE(dialogs.promptsShown, 1);
        QVERIFY(server.waitForReceived("#online"));
        QTest::qWait(100);
        QCOMPARE(server.received(), QByteArray("#online"));
    }
};

QTEST_MAIN(TestLifecycle)
#include "test_lifecycle.moc"
