#include "Unit1.h"
#include "session.h"
#include "captionlog.h"
#include "dialogs.h"
#include "localserver.h"
#include "messagelist.h"
#include "connectwindow.h"
#include "stalledlistener.h"
#include "windowfixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include "chatlog.h"
#include "pagereading.h"
#include <QTimer>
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

// Types through the window, key by key with the text each key carries, as X delivers them.
void typeIntoWindow(TForm1 &form, const QString &text)
{
    for (const QChar c : text) {
        const Qt::Key key = c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Click, form.windowHandle(), key, QString(c), Qt::NoModifier);
    }
}

enum class Prompt { Given, GivenAfterCancelAndEmpty, GivenAgain, RefusedMeanwhile, BadPort, EmptyAddress, ChangedPort };

} // namespace

Q_DECLARE_METATYPE(Prompt)

class TestLifecycle : public QObject {
    Q_OBJECT
private slots:
    void presenceThenNicknameAsTwoSends()
    {
        WindowFixture f;
        f.dialogs.answers = {{QStringLiteral("Петя"), true, [&] { return f.server->received() == "#online"; }}};
        pressConnect(f.form, "127.0.0.1", f.server->portText());

        QCOMPARE(f.dialogs.promptCaptions, QStringList{QStringLiteral("Смена ника")});
        QCOMPARE(f.dialogs.promptLabels, QStringList{QStringLiteral("Введи свой ник")});
        QVERIFY(f.server->waitForReceived("#online#nickn" + kPetya));
        QCOMPARE(f.server->reads(), (QList<QByteArray>{"#online", "#nickn" + kPetya}));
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
        pressConnect(f.form, "127.0.0.1", f.server->portText());
        QCOMPARE(f.dialogs.promptsShown, 3);
        QVERIFY(f.server->waitForReceived("#online#nickn   "));
    }

    // Each way a connection ends puts one row in every list, and the connection coming back
    // another: not lines (not logged, not found, not counted, no alert), only seen.
    void connectionRowsForEachEnding_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the server closes") << "close";
        QTest::newRow("the server resets") << "reset";
        QTest::newRow("Отключиться") << "disconnect";
    }
    void connectionRowsForEachEnding()
    {
        QFETCH(QString, how);
        QTemporaryDir logs;
        WindowFixture f(false);
        f.form.enableLog(logs.path(), 0);
        QVERIFY(f.connect());
        QCOMPARE(f.form.ListBox1->count(), 0); // the first connection of a run needs no row
        f.server->send("#chat1before");
        QTRY_COMPARE(f.form.ListBox1->count(), 1);
        QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(1));
        const int unread = f.form.reading()->unread(0);
        std::vector<int> unseen;
        for (const auto &c : f.form.channels())
            unseen.push_back(c.list->unseenBelow());
        f.form.FormClick(); // the alert of the line stops
        if (how == QLatin1String("reset"))
            f.server->resetPeer();
        else if (how == QLatin1String("close"))
            f.server->closePeer();
        else
            f.form.disconnectFromServer();
        QTRY_COMPARE(int(ConnectedFlag), 0);
        const QRegularExpression ended(QStringLiteral("^— связь прервалась \\d\\d:\\d\\d:\\d\\d —$"));
        for (const auto &c : f.form.channels()) {
            QTRY_COMPARE(c.list->count(), c.index == 0 ? 2 : 1);
            QVERIFY(isEndingRow(c.list, c.list->count() - 1));
            QVERIFY(ended.match(c.list->model()->index(c.list->count() - 1, 0).data().toString()).hasMatch());
            QCOMPARE(c.list->unseenBelow(), unseen[size_t(c.index)]);
        }
        QCOMPARE(f.form.reading()->unread(0), unread);
        QCOMPARE(f.form.windowTitle(), QStringLiteral("Client"));
        QVERIFY(!f.form.Timer1->isActive());
        // Back again: a row of the new connection under the ending's.
        QVERIFY(f.connect());
        f.server->send("#chat1after");
        QTRY_COMPARE(f.form.ListBox1->count(), 4);
        QVERIFY(isConnectedRow(f.form.ListBox1, 2));
        QCOMPARE(f.form.ListBox1->lineText(3), QStringLiteral("after"));
        QVERIFY(isConnectedRow(f.form.ListBox3, 1));
        QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(2));
        f.form.ListBox1->selectAll();
        QCOMPARE(f.form.ListBox1->selectedText(), QStringLiteral("before\nafter"));
        QDirIterator files(logs.path(), QDir::Files, QDirIterator::Subdirectories);
        QByteArray logged;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            logged += file.readAll();
        }
        QVERIFY2(logged.contains("before") && logged.contains("after"), logged.constData());
        QVERIFY2(!logged.contains("связь") && !logged.contains("подключено"), logged.constData());
    }

    void cleanCloseByServer()
    {
        WindowFixture f(false);
        QVERIFY(f.connect());
        f.server->send("#chat1last words");
        f.server->closePeer();
        QTRY_COMPARE(f.form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(int(ConnectedFlag), 0);
        QVERIFY(!f.form.session()->active());
        // What came before the close was filed first, and nothing is forgotten; then every list
        // tells that the connection ended.
        QCOMPARE(f.form.ListBox1->count(), 2);
        QCOMPARE(f.form.ListBox1->lineText(0), QStringLiteral("last words"));
        for (const auto &c : f.form.channels())
            QVERIFY(isEndingRow(c.list, c.list->count() - 1));
        QCOMPARE(Nickname, QByteArray("a"));
        QVERIFY(f.dialogs.boxes.isEmpty());
    }

    void refusedConnectIsReported()
    {
        WindowFixture f(WindowFixture::Options {false, false}); // not shown, no server
        Dialogs &dialogs = f.dialogs;
        TForm1 &form = f.form;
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
        WindowFixture f(WindowFixture::Options {false, false}); // not shown, no server
        Dialogs &dialogs = f.dialogs;
        TForm1 &form = f.form;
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
        text.replace("%1", QString::number(f.server->port()))
            .replace("%2", QString::number(f.server->port(), 16))
            .replace("%3", QString::number(f.server->port() + 65536));
        pressConnect(f.form, "127.0.0.1", text);
        QVERIFY(f.server->waitForReceived("#online#nicknn"));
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
        WindowFixture f(WindowFixture::Options {false, false}); // not shown, no server
        Dialogs &dialogs = f.dialogs;
        TForm1 &form = f.form;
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
        WindowFixture f(WindowFixture::Options {false, false}); // not shown, no server
        Dialogs &dialogs = f.dialogs;
        TForm1 &form = f.form;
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
        f.server->resetPeer();
        QTRY_COMPARE(f.dialogs.boxTexts(), QStringList{QStringLiteral("Asynchronous socket error 104.")});
        QCOMPARE(f.form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(int(ConnectedFlag), 0);
        QVERIFY(!f.form.session()->active());
    }

    void changedPortWhileConnectedIsRefused()
    {
        WindowFixture f(false);
        QVERIFY(f.connect());
        pressConnect(f.form, "127.0.0.1", QString::number(f.server->port() + 1));
        QTRY_COMPARE(f.dialogs.boxTexts(), QStringList{QStringLiteral("Can't change value while socket is active.")});
        QCOMPARE(f.dialogs.promptsShown, 1);
        QVERIFY(f.form.session()->active());
        QCOMPARE(f.form.windowTitle(), kConnected);
        QTest::qWait(50);
        QVERIFY(!f.server->peerClosed());
    }

    // Pressing again with the same fields changes the nickname only.
    void pressingAgainSendsOnlyANewNickname()
    {
        WindowFixture f(false);
        QVERIFY(f.connect());
        f.dialogs.answers = {{QStringLiteral("b"), true, {}}};
        pressConnect(f.form, "127.0.0.1", "0" + f.server->portText()); // same integer
        QVERIFY(f.server->waitForReceived("#nicknb"));
        QCOMPARE(f.server->connectionCount(), 1);
        QCOMPARE(Nickname, QByteArray("b"));
    }

    // A nickname given while the connect is still pending goes out once, after the presence.
    void nicknameGivenWhilePendingFollowsPresence()
    {
        StalledListener listener;
        QVERIFY(listener.ok());
        WindowFixture f(WindowFixture::Options {false, false}); // not shown, no server
        Dialogs &dialogs = f.dialogs;
        TForm1 &form = f.form;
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
        pressConnect(f.form, "127.0.0.1", f.server->portText());
        QVERIFY(f.server->waitForReceived("#online#nicknsecond"));
        // The abandoned attempt never completes, even once the stalled listener makes room.
        const int filler = listener.acceptOne();
        QTest::qWait(1500);
        QCOMPARE(f.form.windowTitle(), kConnected);
        QCOMPARE(f.server->received(), QByteArray("#online#nicknsecond"));
        ::close(filler);
    }

    void destroyingTheWindowClosesTheConnection()
    {
        WindowFixture f(false);
        QVERIFY(f.connect());
        f.closeWindow();
        QVERIFY(f.server->waitForPeerClosed());
        QCOMPARE(int(ConnectedFlag), 0);
    }

    // Nothing handed to send is dropped when the peer reads slowly.
    void largeMessageToASlowServerArrivesWhole()
    {
        WindowFixture f(false);
        QVERIFY(f.connect());
        f.server->setReading(false);

        QByteArray big(24 * 1024 * 1024, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + (i >> 13));
        f.form.session()->sendOnChannel(1, big);
        f.form.Edit4->setText(QStringLiteral("after"));
        QTest::mouseClick(f.form.Button3, Qt::LeftButton);
        QVERIFY(f.form.session()->pendingOutput() > 0); // the system could not take it all
        QTest::qWait(300);
        f.server->setReading(true);
        QVERIFY(f.server->waitForReceived("#chat2" + big + "#chat2after", 20000));
        QVERIFY(f.dialogs.boxes.isEmpty());
    }

    // A nickname that goes out puts the focus in the message field of the page in front, so what
    // the user types next is a message; when none goes out, the focus stays on the button (for a
    // quit, see the last test).
    void focusAfterThePrompt_data()
    {
        QTest::addColumn<Prompt>("prompt");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("toCompose");
        QTest::newRow("given, first page") << Prompt::Given << 0 << true;
        QTest::newRow("given, second page") << Prompt::Given << 1 << true;
        QTest::newRow("given, third page") << Prompt::Given << 2 << true;
        QTest::newRow("given after Cancel and an empty OK") << Prompt::GivenAfterCancelAndEmpty << 2 << true;
        QTest::newRow("a new nickname while connected") << Prompt::GivenAgain << 0 << true;
        QTest::newRow("the connect refused while the prompt is open") << Prompt::RefusedMeanwhile << 1 << false;
        QTest::newRow("port not an integer") << Prompt::BadPort << 1 << false;
        QTest::newRow("empty address") << Prompt::EmptyAddress << 1 << false;
        QTest::newRow("port changed while connected") << Prompt::ChangedPort << 2 << false;
    }
    void focusAfterThePrompt()
    {
        QFETCH(Prompt, prompt);
        QFETCH(int, page);
        QFETCH(bool, toCompose);
        WindowFixture f;
        TForm1 &form = f.form;
        if (prompt == Prompt::GivenAgain || prompt == Prompt::ChangedPort)
            QVERIFY(f.connect());
        form.PageControl1->setCurrentIndex(page);
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const QByteArray before = f.server->received();

        QString address = QStringLiteral("127.0.0.1");
        QString port = f.server->portText();
        f.dialogs.answers = {{QStringLiteral("Петя"), true, {}}};
        switch (prompt) {
        case Prompt::Given: case Prompt::GivenAgain: break;
        case Prompt::GivenAfterCancelAndEmpty:
            f.dialogs.answers.prepend({QString(), true, {}});
            f.dialogs.answers.prepend({QString(), false, {}});
            break;
        case Prompt::RefusedMeanwhile:
            port = QString::number(closedPort());
            f.dialogs.answers = {{QStringLiteral("x"), true, [&] { return !f.dialogs.boxes.isEmpty(); }}};
            break;
        case Prompt::BadPort: port = QStringLiteral("7a7"); break;
        case Prompt::EmptyAddress: address.clear(); break;
        case Prompt::ChangedPort: port = QString::number(f.server->port() + 1); break;
        }
        const int promptsBefore = f.dialogs.promptsShown;
        pressConnect(form, address, port); // the mouse puts the focus on the button
        QWidget *expected = toCompose ? static_cast<QWidget *>(form.channels()[size_t(page)].compose) : form.Button2;
        QTRY_COMPARE(form.focusWidget(), expected);
        if (!toCompose)
            return;
        const QByteArray presence = prompt == Prompt::GivenAgain ? QByteArray() : QByteArray("#online");
        QVERIFY(f.server->waitForReceived(before + presence + "#nickn" + platform::encode1251(u"Петя")));
        // The window is back in front, and the user goes on typing, a space first: it is part of
        // the message, it presses nothing; the window's keys work.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTRY_COMPARE(QApplication::focusWidget(), expected);
        const int prompts = f.dialogs.promptsShown;
        QVERIFY(prompts > promptsBefore);
        typeIntoWindow(form, QStringLiteral(" привет"));
        QCOMPARE(form.channels()[size_t(page)].compose->text(), QStringLiteral(" привет"));
        QCOMPARE(f.dialogs.promptsShown, prompts);
        QCOMPARE(form.PageControl1->currentIndex(), page);
        const int next = (page + 1) % 3;
        QTest::sendKeyEvent(QTest::Click, form.windowHandle(), Qt::Key(Qt::Key_1 + next), QString::number(next + 1),
                            Qt::AltModifier);
        QCOMPARE(form.PageControl1->currentIndex(), next);
        QCOMPARE(form.channels()[size_t(page)].compose->text(), QStringLiteral(" привет"));
    }

    // Asked to quit while the prompt is open: the prompt ends, nothing is sent, the focus stays.
    // Last: after a quit, every event loop the process starts ends at once.
    void quitWhilePromptIsOpenSendsNothing()
    {
        WindowFixture f(false);
        f.dialogs.onPromptShown = [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); };
        pressConnect(f.form, "127.0.0.1", f.server->portText());
        QCOMPARE(f.dialogs.promptsShown, 1);
        QVERIFY(f.server->waitForReceived("#online"));
        QTest::qWait(100);
        QCOMPARE(f.server->received(), QByteArray("#online"));
        QCOMPARE(f.form.focusWidget(), f.form.Button2); // where the click put it
    }
};

QTEST_MAIN(TestLifecycle)
#include "test_lifecycle.moc"
