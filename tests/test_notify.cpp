// Desktop notifications against a notification service of our own on a private session bus, the
// tray icon's tooltip, and the window's icon.
#include "Unit1.h"
#include "activation.h"
#include "messagelist.h"
#include "notifier.h"
#include "pagereading.h"
#include "notifier_dbus.h"
#include "trayicon.h"
#include "windowfixture.h"
#include "connectwindow.h"

#include "cp1251.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QImageReader>
#include <QTest>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

// What a notification service was asked to show.
struct Shown {
    uint id;
    QString app;
    uint replaces;
    QString summary;
    QString body; // as sent: markup
    QStringList actions;
};

// A notification service as the desktop runs one: numbers the notifications, keeps a replaced
// one's number, and says when one was clicked.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Shown> shown;
    bool readsMarkup = true;

public slots:
    uint Notify(const QString &app, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        const uint id = replaces ? replaces : ++m_last;
        shown.append({id, app, replaces, summary, body, actions});
        return id;
    }
    QStringList GetCapabilities()
    {
        QStringList caps {QStringLiteral("body"), QStringLiteral("actions")};
        if (readsMarkup)
            caps.append(QStringLiteral("body-markup"));
        return caps;
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);

private:
    uint m_last = 0;
};

// What a service that reads the body as markup shows: no element may be in it, and every
// entity stands for its character.
QString shownByMarkupService(const QString &body)
{
    if (body.contains(QLatin1Char('<')))
        return QStringLiteral("<markup in the body: %1>").arg(body);
    static const QRegularExpression strayAmpersand(QStringLiteral("&(?!(lt|gt|amp|quot|#39|apos);)"));
    if (body.contains(strayAmpersand))
        return QStringLiteral("<stray ampersand in the body: %1>").arg(body);
    QString text = body;
    for (const auto &[entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}})
        text.replace(QLatin1String(entity), QLatin1String(c));
    return text.replace(QLatin1String("&amp;"), QLatin1String("&"));
}

const QString kCaption1 = QStringLiteral("Основной чат");
const QString kCaption2 = QStringLiteral("Штабные задания");
const QString kCaption3 = QStringLiteral("Сквозные заданья");

QByteArray cp1251(const char16_t *text) { return platform::encode1251(QStringView(text)); }

} // namespace

class TestNotify : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("no dbus-daemon to run a private session bus (Debian package dbus-daemon)");
        QVERIFY(m_dir.isValid());
        // A bus of our own that starts no services by itself, so a desktop's real notification
        // service is never asked.
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>\n"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
#ifdef Q_OS_LINUX
        // The bus ends with the test, even when the test is killed.
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
        m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        QVERIFY2(m_daemon.waitForStarted(), qPrintable(m_daemon.errorString()));
        QVERIFY(waitUntil([this] { return m_daemon.canReadLine() || m_daemon.state() != QProcess::Running; }, 10000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY2(!m_address.isEmpty(), m_daemon.readAllStandardError().constData());
    }

    void cleanupTestCase()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }

    void init()
    {
        m_serverBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, QStringLiteral("service")));
        QVERIFY2(m_serverBus->isConnected(), qPrintable(m_serverBus->lastError().message()));
        m_clientBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, QStringLiteral("client")));
        QVERIFY(m_clientBus->isConnected());
        m_service = std::make_unique<FakeNotifications>();
    }

    void cleanup()
    {
        if (m_serverBus) {
            m_serverBus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            m_serverBus->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        }
        m_serverBus.reset();
        m_clientBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        m_service.reset();
    }

    // Title, text as the user sees it, and where a long one is cut.
    void notificationTellsPageAndText_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString x200(200, QLatin1Char('x'));
        QTest::newRow("cyrillic on page 2") << "#chat2" + cp1251(u"Привет, штаб") << kCaption2 << QStringLiteral("Привет, штаб");
        QTest::newRow("markup stays text") << QByteArray("#chat3<b>bold</b> & <a href=\"x\">&amp;</a>") << kCaption3
                                           << QStringLiteral("<b>bold</b> & <a href=\"x\">&amp;</a>");
        QTest::newRow("unknown tag: page 1") << QByteArray("#zzzzzhello") << kCaption1 << QStringLiteral("hello");
        QTest::newRow("empty body") << QByteArray("#chat1") << kCaption1 << QString();
        QTest::newRow("200 characters whole") << "#chat1" + QByteArray(200, 'x') << kCaption1 << x200;
        QTest::newRow("longer: cut with an ellipsis") << "#chat1" + QByteArray(100000, 'x') << kCaption1 << x200 + QChar(0x2026);
        QTest::newRow("up to the first NUL, like the list") << QByteArray("#chat1ab\0cd", 11) << kCaption1 << QStringLiteral("ab");
        QTest::newRow("NUL after the cut") << "#chat1" + QByteArray(250, 'x') + '\0' << kCaption1 << x200 + QChar(0x2026);
        QTest::newRow("line breaks kept, controls as spaces")
            << QByteArray("#chat1a\r\nb\rc\td\x01" "e\x98" "f") << kCaption1 << QStringLiteral("a\nb\nc d e f");
    }
    void notificationTellsPageAndText()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, title);
        QFETCH(QString, text);
        registerService();
        WindowFixture win;
        useClientBus(win.form);
        QVERIFY(win.connect(QStringLiteral("nobody"))); // named in none of the lines: no mention
        Elsewhere elsewhere;
        QVERIFY(elsewhere.activate());
        win.server->send(block);
        QTRY_COMPARE(m_service->shown.size(), 1);
        const Shown &n = m_service->shown.first();
        QCOMPARE(n.summary, title);
        QCOMPARE(shownByMarkupService(n.body), text);
        QCOMPARE(n.replaces, 0u);
        QVERIFY(n.actions.contains(QStringLiteral("default"))); // a click on it is reported
        QVERIFY(win.dialogs.boxes.isEmpty());
    }

    // A service that shows bodies as they are gets the text itself, not its escapes.
    void plainServiceGetsPlainText()
    {
        registerService();
        m_service->readsMarkup = false;
        WindowFixture win;
        useClientBus(win.form);
        auto *sink = static_cast<DBusNotifications *>(win.form.notifier()->sink());
        QTRY_VERIFY(sink->bodyAsText());
        QVERIFY(win.connect());
        Elsewhere elsewhere;
        QVERIFY(elsewhere.activate());
        win.server->send("#chat1<b>x</b> & y");
        QTRY_COMPARE(m_service->shown.size(), 1);
        QCOMPARE(m_service->shown.first().body, QStringLiteral("<b>x</b> & y"));
    }

    // One notification per channel per interval; later blocks replace it with a count and the
    // newest text; a quiet interval ends it, and the next block is a new notification.
    void laterBlocksReplaceWithCount()
    {
        registerService();
        WindowFixture win;
        useClientBus(win.form);
        win.form.notifier()->setInterval(1500);
        QVERIFY(win.connect());
        Elsewhere elsewhere;
        QVERIFY(elsewhere.activate());

        QList<Shown> &shown = m_service->shown;
        sendFiled(win, 1, "#chat2first");
        QTRY_COMPARE(shown.size(), 1);
        const uint id = shown[0].id;
        sendFiled(win, 1, "#chat2second");
        sendFiled(win, 2, "#chat3other page"); // a channel of its own
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(shown[1].summary, kCaption3);
        QCOMPARE(shown[1].replaces, 0u);
        sendFiled(win, 1, "#chat2third");
        sendFiled(win, 1, "#chat2fourth <i>");
        QTest::qWait(300);
        QCOMPARE(shown.size(), 2);

        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 3, 3000);
        QCOMPARE(shown[2].replaces, id);
        QCOMPARE(shown[2].summary, QStringLiteral("4 новых: Штабные задания"));
        QCOMPARE(shownByMarkupService(shown[2].body), QStringLiteral("fourth <i>"));

        // The replacement stands its own interval, and counts on.
        sendFiled(win, 1, "#chat2fifth");
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 4, 3000);
        QCOMPARE(shown[3].replaces, id);
        QCOMPARE(shown[3].summary, QStringLiteral("5 новых: Штабные задания"));
        QCOMPARE(shown[3].body, QStringLiteral("fifth"));

        QTest::qWait(1500 + 500); // quiet: the series ends
        QCOMPARE(shown.size(), 4);
        sendFiled(win, 1, "#chat2again");
        QTRY_COMPARE(shown.size(), 5);
        QCOMPARE(shown[4].replaces, 0u);
        QCOMPARE(shown[4].summary, kCaption2);
        QCOMPARE(shown[4].body, QStringLiteral("again"));
    }

    // The three choices: every line, only mentions, nothing. A mention is its own notification,
    // titled as one, never gathered into a count nor replaced by one.
    void notificationChoices_data()
    {
        QTest::addColumn<QString>("show");
        QTest::addColumn<QStringList>("expected"); // summary | body | replaces another
        const QString caption = kCaption2, mention = QStringLiteral("Упоминание — Штабные задания");
        QTest::newRow("обо всём") << "all"
                                  << QStringList {caption + "|vasya> hi|0", mention + "|vasya> Petya, look|0",
                                                  caption + "|vasya> more|0", "2 новых: Штабные задания|vasya> again|1"};
        QTest::newRow("только об упоминаниях") << "mentions" << QStringList {mention + "|vasya> Petya, look|0"};
        QTest::newRow("ни о чём") << "none" << QStringList {};
    }
    void notificationChoices()
    {
        QFETCH(QString, show);
        QFETCH(QStringList, expected);
        registerService();
        WindowFixture win;
        useClientBus(win.form);
        win.form.notifier()->setInterval(1500);
        win.form.notifier()->setMentionsOnly(show == QLatin1String("mentions"));
        win.form.notifier()->setEnabled(show != QLatin1String("none"));
        QVERIFY(win.connect(QStringLiteral("petya")));
        Elsewhere elsewhere;
        QVERIFY(elsewhere.activate());
        for (const char *block : {"#chat2vasya> hi", "#chat2vasya> Petya, look", "#chat2vasya> more", "#chat2vasya> again"})
            sendFiled(win, 1, block);
        QList<Shown> &shown = m_service->shown;
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), expected.size(), 4000);
        QTest::qWait(1500 + 300); // nothing more comes
        QStringList got;
        for (const Shown &n : std::as_const(shown))
            got << n.summary + '|' + shownByMarkupService(n.body) + '|' + (n.replaces ? '1' : '0');
        QCOMPARE(got, expected);
        QCOMPARE(win.form.reading()->unread(1), 4); // counted whatever is notified
    }

    // While the user looks at the window nothing is notified, and what was pending when they
    // come back is dropped. Off is off.
    void onlyWhileTheWindowIsBehind()
    {
        registerService();
        WindowFixture win;
        useClientBus(win.form);
        win.form.notifier()->setInterval(1000);
        QVERIFY(win.connect());
        QVERIFY(activate(&win.form));
        sendFiled(win, 1, "#chat2seen");
        sendFiled(win, 0, "#chat1seen too");
        QTest::qWait(300);
        QCOMPARE(m_service->shown.size(), 0);

        Elsewhere elsewhere;
        QVERIFY(elsewhere.activate());
        sendFiled(win, 1, "#chat2away");
        QTRY_COMPARE(m_service->shown.size(), 1);
        sendFiled(win, 1, "#chat2pending");
        QVERIFY(activate(&win.form));
        QTest::qWait(1500);
        QCOMPARE(m_service->shown.size(), 1);

        win.form.notifier()->setEnabled(false);
        QVERIFY(elsewhere.activate());
        sendFiled(win, 1, "#chat2off");
        QTest::qWait(300);
        QCOMPARE(m_service->shown.size(), 1);
    }

    // A click on the notification shows the window with that page in front; clicks on other
    // programs' notifications, or other actions, do nothing.
    void clickBringsThePageForward_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("behind another window") << false;
        QTest::newRow("hidden from the tray") << true;
    }
    void clickBringsThePageForward()
    {
        QFETCH(bool, hidden);
        registerService();
        WindowFixture win;
        useClientBus(win.form);
        QVERIFY(win.connect());
        win.form.PageControl1->setCurrentIndex(0);
        Elsewhere elsewhere;
        QVERIFY(elsewhere.activate());
        if (hidden) {
            win.form.trayIcon()->toggleWindow();
            QVERIFY(!win.form.isVisible());
        }
        sendFiled(win, 2, "#chat3look here");
        QTRY_COMPARE(m_service->shown.size(), 1);
        const uint id = m_service->shown[0].id;

        emit m_service->ActionInvoked(id + 100, QStringLiteral("default"));
        emit m_service->ActionInvoked(id, QStringLiteral("other"));
        QTest::qWait(300);
        QCOMPARE(win.form.isVisible(), !hidden);
        QVERIFY(!win.form.isActiveWindow());
        QCOMPARE(win.form.PageControl1->currentIndex(), 0);

        emit m_service->ActionInvoked(id, QStringLiteral("default"));
        QTRY_VERIFY(win.form.isActiveWindow());
        QVERIFY(win.form.isVisible());
        QCOMPARE(win.form.PageControl1->currentIndex(), 2);
        QVERIFY(QApplication::quitOnLastWindowClosed()); // shown again, closing it quits
    }

    // Without a service nothing is shown and nothing said; one that comes later is used.
    void noServiceNoNotificationNoBox()
    {
        WindowFixture win;
        useClientBus(win.form);
        win.form.notifier()->setInterval(500);
        QVERIFY(win.connect());
        Elsewhere elsewhere;
        QVERIFY(elsewhere.activate());
        sendFiled(win, 1, "#chat2nobody listens");
        QTest::qWait(700);
        QVERIFY(win.dialogs.boxes.isEmpty());
        QCOMPARE(win.form.ListBox2->lineText(0), QStringLiteral("nobody listens"));

        registerService();
        sendFiled(win, 1, "#chat2now one does");
        QTRY_COMPARE(m_service->shown.size(), 1);
        QCOMPARE(m_service->shown[0].body, QStringLiteral("now one does"));

        // No bus at all.
        win.form.notifier()->setSink(std::make_unique<DBusNotifications>(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("none")),
                                          QStringLiteral("nowhere"))));
        sendFiled(win, 0, "#chat1no bus");
        QTest::qWait(300);
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
        QVERIFY(win.dialogs.boxes.isEmpty());
        QCOMPARE(m_service->shown.size(), 1);
    }

    // The tooltip: the connection, the server and nickname, then a status line if any, then each
    // page's unread lines. Lines count while the window is behind or their page is not in front.
    void trayToolTipCounts()
    {
        const QString kNone = QStringLiteral("нет новых"), kOne = QStringLiteral("1 новое"), k21 = QStringLiteral("21 новое");
        WindowFixture win;
        TrayIcon *tray = win.form.trayIcon();
        const QString server = QStringLiteral("Сервер: 127.0.0.1:%1, ник: a").arg(win.server->port());
        const QString up = QStringLiteral("Client подключено\n") + server, down = QStringLiteral("Client\n") + server;
        QCOMPARE(tray->toolTip(), tip(QStringLiteral("Client\nСервер: 127.0.0.1:777"), kNone, kNone, kNone));
        QVERIFY(!tray->showsConnected());
        QVERIFY(win.connect());
        QTRY_COMPARE(tray->toolTip(), tip(up, kNone, kNone, kNone));
        QVERIFY(tray->showsConnected());

        QVERIFY(activate(&win.form));
        sendFiled(win, 1, "#chat2in front");
        sendFiled(win, 0, "#chat1behind another tab");
        Elsewhere elsewhere;
        QVERIFY(elsewhere.activate());
        sendFiled(win, 1, "#chat2window behind");
        for (int i = 0; i < 21; ++i)
            sendFiled(win, 2, "#chat3many");
        QTRY_COMPARE(tray->toolTip(), tip(up, kOne, kOne, k21));

        // Back to the window: the page in front is seen; switching pages sees the next one.
        QVERIFY(activate(&win.form));
        QTRY_COMPARE(tray->toolTip(), tip(up, kOne, kNone, k21));
        win.form.PageControl1->setCurrentIndex(2);
        QTRY_COMPARE(tray->toolTip(), tip(up, kOne, kNone, kNone));

        // A status line that looks like markup is still text.
        tray->setStatusLine(QStringLiteral("<b>next try</b> at 12:00:00"));
        QCOMPARE(tray->toolTip(), tip(up + QStringLiteral("\n<b>next try</b> at 12:00:00"), kOne, kNone, kNone));
        QVERIFY(!Qt::mightBeRichText(tray->toolTip()));
        tray->setStatusLine(QString());

        win.server->closePeer();
        QTRY_COMPARE(tray->toolTip(), tip(down, kOne, kNone, kNone));
        QVERIFY(!tray->showsConnected());
    }

    // Two windows in the tray are told apart by their tooltips' second line: the server the
    // window was last given (before that, the one its fields name) and the nickname it announced.
    void trayToolTipNamesServerAndNickname()
    {
        auto serverLine = [](TForm1 &form) { return form.trayIcon()->toolTip().section(QLatin1Char('\n'), 1, 1); };
        WindowFixture one, two;
        QCOMPARE(serverLine(one.form), QStringLiteral("Сервер: 127.0.0.1:777"));
        two.form.Edit1->setText(QStringLiteral("::1"));
        two.form.Edit2->setText(QStringLiteral("$1E61"));
        QTRY_COMPARE(serverLine(two.form), QStringLiteral("Сервер: [::1]:$1E61"));

        QVERIFY(one.connect(QStringLiteral("Петя")));
        QVERIFY(two.connect(QStringLiteral("Вася")));
        const QString oneServer = QStringLiteral("Сервер: 127.0.0.1:%1").arg(one.server->port());
        QTRY_COMPARE(serverLine(one.form), oneServer + QStringLiteral(", ник: Петя"));
        QTRY_COMPARE(serverLine(two.form), QStringLiteral("Сервер: 127.0.0.1:%1, ник: Вася").arg(two.server->port()));

        // A new nickname, given as the user gives one; and the server stays named once it has gone.
        one.dialogs.answers = {{QStringLiteral("Пётр"), true, {}}};
        QTest::mouseClick(one.form.Button2, Qt::LeftButton);
        QTRY_COMPARE(serverLine(one.form), oneServer + QStringLiteral(", ник: Пётр"));
        one.server->closePeer();
        QTRY_VERIFY(!one.form.trayIcon()->showsConnected());
        QTRY_VERIFY(one.form.trayIcon()->toolTip().startsWith(QStringLiteral("Client\n")));
        QCOMPARE(serverLine(one.form), oneServer + QStringLiteral(", ник: Пётр"));
        one.form.Edit2->setText(QStringLiteral("1")); // a field edited afterwards is not where it was connected
        one.form.trayIcon()->setStatusLine(QString()); // the tooltip as it is made now
        QCOMPARE(serverLine(one.form), oneServer + QStringLiteral(", ник: Пётр"));
    }

    // The tray's menu offers what the window's state calls for, and does it.
    void trayMenuShowsAndHides()
    {
        WindowFixture win;
        QVERIFY(activate(&win.form));
        QMenu *menu = win.form.trayIcon()->menu();
        QVERIFY(menu);
        const auto texts = [menu] {
            QStringList out;
            for (const QAction *a : menu->actions())
                if (a->isVisible())
                    out << a->text();
            return out;
        };
        // "Отключиться" only while connected.
        const QStringList whenShown {QStringLiteral("Скрыть"), QStringLiteral("Настройки…"), QStringLiteral("Выход")};
        const QStringList whenHidden {QStringLiteral("Показать"), QStringLiteral("Настройки…"), QStringLiteral("Выход")};
        QCOMPARE(texts(), whenShown);
        menu->actions().first()->trigger();
        QVERIFY(!win.form.isVisible());
        QCOMPARE(texts(), whenHidden);
        Elsewhere elsewhere;
        QVERIFY(elsewhere.activate());
        menu->actions().first()->trigger();
        QVERIFY(win.form.isVisible());
        QTRY_VERIFY(win.form.isActiveWindow());
        QCOMPARE(texts(), whenShown);
        QVERIFY(QApplication::quitOnLastWindowClosed());

        win.form.showMinimized();
        QTRY_COMPARE(texts(), whenHidden);
        menu->actions().first()->trigger();
        QTRY_VERIFY(!win.form.isMinimized());
        QCOMPARE(texts(), whenShown);
    }

    // "Выход" ends the program's loop as closing the window does, whether the window shows or
    // is hidden in the tray; the window is then destroyed and the server sees the connection end.
    void trayMenuQuits_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("window shown") << false;
        QTest::newRow("window hidden in the tray") << true;
    }
    void trayMenuQuits()
    {
        QFETCH(bool, hidden);
        LocalServer server;
        Dialogs dialogs;
        auto form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(connectWindow(*form, server, dialogs));
        QMenu *menu = form->trayIcon()->menu();
        QVERIFY(menu);
        if (hidden)
            menu->actions().first()->trigger();
        QCOMPARE(form->isVisible(), !hidden);
        QAction *quit = menu->actions().last();
        QCOMPARE(quit->text(), QStringLiteral("Выход"));
        QTimer::singleShot(0, quit, &QAction::trigger);
        QCOMPARE(programLoop(), 0);
        QVERIFY(!server.peerClosed());
        form.reset(); // where the program destroys its window once the loop has ended
        QVERIFY(server.waitForPeerClosed());
    }

    // The Windows icon file the programs carry holds each size the window shows, pixel for pixel.
    void windowsIconFileIsTheWindowsIcon()
    {
        QImageReader ico(QStringLiteral(TAGCHAT_ICON_DIR "/tagchat.ico"), "ico");
        QList<int> sizes;
        for (int i = 0; i < ico.imageCount(); ++i) {
            QVERIFY(ico.jumpToImage(i));
            const QImage image = ico.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QVERIFY2(!image.isNull(), qPrintable(ico.errorString()));
            sizes << image.width();
            const QImage png = QImage(QStringLiteral(TAGCHAT_ICON_DIR "/tagchat-%1.png").arg(image.width()))
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QVERIFY2(image == png, qPrintable(QString::number(image.width())));
        }
        QCOMPARE(sizes, (QList<int>{16, 32, 48, 64, 128, 256}));
    }

    // The tray shows the program's icon while connected and a grey one while not; the window
    // has the program's icon, the sizes a title bar draws from the first frame, all of them once
    // that frame is painted.
    void icons()
    {
        const auto image = [](const QIcon &icon) { return icon.pixmap(64).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
        const QImage program = QImage(QStringLiteral(TAGCHAT_ICON_DIR "/tagchat-64.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY(!program.isNull());
        WindowFixture win(false);
        for (int size : {16, 32}) {
            QVERIFY2(win.form.windowIcon().availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
            // The first frame's sizes are kept as raw pixels: the same as the PNG of that size.
            const QImage png = QImage(QStringLiteral(TAGCHAT_ICON_DIR "/tagchat-%1.png").arg(size))
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(win.form.windowIcon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), png);
        }
        win.form.show();
        QTRY_VERIFY(win.form.windowIcon().availableSizes().contains(QSize(256, 256)));
        QCOMPARE(image(win.form.windowIcon()), program);
        for (int size : {16, 32, 48, 64, 128, 256})
            QVERIFY2(win.form.windowIcon().availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));

        const QImage connected = image(TrayIcon::connectedIcon()), idle = image(TrayIcon::idleIcon());
        QCOMPARE(connected, program);
        bool colouredSeen = false;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const QRgb c = connected.pixel(x, y), g = idle.pixel(x, y);
                QCOMPARE(qAlpha(g), qAlpha(c)); // the same shape
                QVERIFY(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g));
                colouredSeen = colouredSeen || (qAlpha(c) > 0 && qRed(c) != qBlue(c));
            }
        }
        QVERIFY(colouredSeen);
    }

    // A click on the tray icon hides the window and the next shows it; while it is hidden a
    // closed message box does not end the program, and closing the shown window does.
    void trayClickHidesAndShows()
    {
        WindowFixture win;
        QVERIFY(activate(&win.form));
        TrayIcon *tray = win.form.trayIcon();
        tray->toggleWindow();
        QVERIFY(!win.form.isVisible());
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        Elsewhere elsewhere; // where the user is meanwhile
        QVERIFY(elsewhere.activate());
        tray->toggleWindow();
        QVERIFY(win.form.isVisible());
        QTRY_VERIFY(win.form.isActiveWindow());
        QVERIFY(QApplication::quitOnLastWindowClosed());

        // The program's own loop ends when the window closes.
        elsewhere.other.close();
        QTimer::singleShot(0, &win.form, [&] { win.form.close(); });
        QCOMPARE(programLoop(), 0);
    }

private:
    void registerService()
    {
        QVERIFY(m_serverBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), m_service.get(),
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(m_serverBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    void useClientBus(TForm1 &form)
    {
        form.notifier()->setSink(std::make_unique<DBusNotifications>(*m_clientBus));
        form.notifier()->setEnabled(true);
    }

    // The program's own loop, as main runs it: 0 once it ends, 1 when it has not after 5 s.
    static int programLoop()
    {
        QTimer tooLong;
        tooLong.setSingleShot(true);
        QObject::connect(&tooLong, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        tooLong.start(5000);
        return QApplication::exec();
    }

    // One block in a read of its own, filed before the next is sent.
    static void sendFiled(WindowFixture &win, int channel, const QByteArray &block)
    {
        MessageList *list = win.channel(channel).list;
        const int before = list->count();
        win.server->send(block);
        QVERIFY(waitUntil([&] { return list->count() == before + 1; }));
    }

    static QString tip(const QString &head, const QString &page1, const QString &page2, const QString &page3)
    {
        return head + "\n" + kCaption1 + ": " + page1 + "\n" + kCaption2 + ": " + page2 + "\n" + kCaption3 + ": " + page3;
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_serverBus, m_clientBus;
    std::unique_ptr<FakeNotifications> m_service;
};

QTEST_MAIN(TestNotify)
#include "test_notify.moc"
