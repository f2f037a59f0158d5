// The settings in the window: the dialog "Настройки" and its four ways in, "Отключиться", what the
// window remembers and what a change does at once (following new lines, the alert only while
// the window is not active), the remembered place and one that is on no screen now.
#include "Unit1.h"
#include "activation.h"
#include "messagelist.h"
#include "settingsdialog.h"
#include "trayicon.h"
#include "windowfixture.h"

#include "cp1251.h"
#include "handlerguard.h"
#include "notifier.h"
#include "reconnector.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {
// Does `act` on the settings dialog once it is up, from inside its own loop; how many came.
class WhenSettingsShown : public QObject {
public:
    std::function<void(SettingsDialog *)> act;
    int shown = 0;
    WhenSettingsShown()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog == m_last)
                return;
            m_last = dialog;
            ++shown;
            if (act)
                act(dialog);
        });
        m_timer.start(5);
    }

private:
    QTimer m_timer;
    QPointer<SettingsDialog> m_last;
};

QCheckBox *checkBox(QWidget *dialog, const QString &text)
{
    for (QCheckBox *b : dialog->findChildren<QCheckBox *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QAction *visibleAction(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->isVisible() && a->text() == text)
            return a;
    return nullptr;
}

QStringList visibleTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        if (a->isVisible())
            out << a->text();
    return out;
}

// A bare pixel of the window's background, left of the address field.
constexpr QPoint kBare(8, 60);

// Right-clicks the bare background as the mouse does (through the window, which makes the menu
// event) and returns the menu that came up.
QMenu *rightClickBackground(TForm1 &form)
{
    const QPoint at = form.clientArea()->mapTo(&form, kBare);
    QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, at);
    QMenu *menu = form.backgroundMenu();
    return waitUntil([menu] { return menu->isVisible(); }) ? menu : nullptr;
}

const QStringList kControls {
    "Запоминать адрес и порт", "Запоминать ник", "Подключаться при запуске", "Вести журнал в папке",
    "Переподключаться", "Запоминать место и размер окна", "Следовать за новыми строками",
    "Мигать заголовком, только пока окно не активно", "Запускать при входе в систему"};
// The dialog's choice of notifications and its highlight words field, found by what a screen
// reader calls them.
QComboBox *notificationsChoice(SettingsDialog *d)
{
    for (QComboBox *c : d->findChildren<QComboBox *>())
        if (c->accessibleName() == QStringLiteral("Уведомления"))
            return c;
    return nullptr;
}
QLineEdit *wordsField(SettingsDialog *d)
{
    for (QLineEdit *e : d->findChildren<QLineEdit *>())
        if (e->accessibleName() == QStringLiteral("Выделять также слова"))
            return e;
    return nullptr;
}
} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        // Nothing of the user's own: the autostart entry lives under here.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toLocal8Bit());
    }

    void opensFromEachWay_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("tray menu") << "tray";
        QTest::newRow("background menu") << "background";
        QTest::newRow("Ctrl+, in a message field") << "key-compose";
        QTest::newRow("Ctrl+, on the tab strip") << "key-tabs";
    }
    void opensFromEachWay()
    {
        QFETCH(QString, way);
        WindowFixture f;
        QVERIFY(activate(&f.form));
        const QString file = m_home.filePath(QStringLiteral("opens.conf"));
        f.form.useSettings(file, Settings(), true, {});
        WhenSettingsShown when;
        QStringList texts;
        QString title, note;
        when.act = [&](SettingsDialog *d) {
            title = d->windowTitle();
            for (const QString &t : kControls)
                if (checkBox(d, t))
                    texts << t;
            if (button(d, QStringLiteral("Выбрать…")) && button(d, QStringLiteral("OK")))
                texts << QStringLiteral("Выбрать…");
            if (d->findChild<QSpinBox *>() && d->findChild<QSpinBox *>()->accessibleName() == QStringLiteral("Строк из журнала при запуске"))
                texts << QStringLiteral("Строк из журнала при запуске");
            if (QComboBox *c = notificationsChoice(d)) {
                QStringList choices;
                for (int i = 0; i < c->count(); ++i)
                    choices << c->itemText(i);
                if (choices == QStringList {"обо всём", "только об упоминаниях", "ни о чём"} && c->currentIndex() == 0)
                    texts << QStringLiteral("Уведомления");
            }
            if (QLineEdit *w = wordsField(d); w && w->text().isEmpty())
                texts << QStringLiteral("Выделять также слова");
            note = d->findChild<QLabel *>(QStringLiteral("effectLine"))->text();
            button(d, QStringLiteral("Cancel"))->click();
        };
        if (way == QLatin1String("tray")) {
            QAction *item = visibleAction(f.form.trayIcon()->menu(), QStringLiteral("Настройки…"));
            QVERIFY(item);
            // Above "Выход".
            const QStringList items = visibleTexts(f.form.trayIcon()->menu());
            QCOMPARE(items.indexOf(QStringLiteral("Настройки…")) + 1, items.indexOf(QStringLiteral("Выход")));
            item->trigger();
        } else if (way == QLatin1String("background")) {
            QMenu *menu = rightClickBackground(f.form);
            QVERIFY(menu);
            QCOMPARE(visibleTexts(menu), QStringList {QStringLiteral("Настройки…")}); // no connection: nothing to end
            QAction *item = visibleAction(menu, QStringLiteral("Настройки…"));
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        } else {
            QWidget *target = way == QLatin1String("key-compose") ? static_cast<QWidget *>(f.channel(1).compose)
                                                                   : f.form.PageControl1->tabBar();
            target->setFocus();
            QTRY_VERIFY(target->hasFocus());
            QTest::keyClick(target, Qt::Key_Comma, Qt::ControlModifier); // carries its text, ","
            QCOMPARE(f.channel(1).compose->text(), QString()); // the key opened the dialog, typed nothing
        }
        QTRY_COMPARE(when.shown, 1);
        QCOMPARE(title, QStringLiteral("Настройки"));
        QCOMPARE(texts.size(), kControls.size() + 4);
        QVERIFY(note.contains(QStringLiteral("при следующем запуске")));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(!QFile::exists(file)); // Cancel writes nothing
        QVERIFY(!QDir(m_home.filePath(QStringLiteral("config"))).exists());
    }

    // A left click on the background still only stops the alert; no menu.
    void leftClickOpensNoMenu()
    {
        WindowFixture f;
        QVERIFY(activate(&f.form));
        QTest::mouseClick(f.form.windowHandle(), Qt::LeftButton, {}, f.form.clientArea()->mapTo(&f.form, kBare));
        QTest::qWait(50);
        QVERIFY(!f.form.backgroundMenu()->isVisible());
    }

    // OK writes what the dialog says, and only then.
    void okSaves()
    {
        WindowFixture f;
        const QString file = m_home.filePath(QStringLiteral("sub/ok.conf"));
        f.form.useSettings(file, Settings(), true, {});
        WhenSettingsShown when;
        when.act = [&](SettingsDialog *d) {
            checkBox(d, QStringLiteral("Переподключаться"))->click();
            checkBox(d, QStringLiteral("Следовать за новыми строками"))->click();
            notificationsChoice(d)->setCurrentIndex(1); // "только об упоминаниях"
            wordsField(d)->setText(QStringLiteral(" срочно, deploy,, срочно "));
            button(d, QStringLiteral("OK"))->click();
        };
        f.form.settingsAction()->trigger();
        QCOMPARE(when.shown, 1);
        const SettingsRead r = readSettings(file);
        QVERIFY(r.found && r.clean());
        QVERIFY(r.values.reconnect && r.values.followNewLines);
        QCOMPARE(r.values.notifications, Settings::Notifications::Mentions);
        QCOMPARE(r.values.highlightWords, (QStringList {"срочно", "deploy"}));
        QVERIFY(f.form.notifier()->mentionsOnly());
        QVERIFY(f.form.marks().isMention(platform::encode1251(u"Вася> DEPLOY!")));
        // At once: the reconnector, the lists.
        QVERIFY(f.form.reconnector());
        QVERIFY(f.channel(0).list->followsNewLines());
    }

    // A log folder that does not exist is not taken: the dialog says so and stays open.
    void okWithAMissingFolderStaysOpen()
    {
        WindowFixture f;
        const QString file = m_home.filePath(QStringLiteral("folder.conf"));
        f.form.useSettings(file, Settings(), true, {});
        WhenSettingsShown when;
        bool stayed = false;
        when.act = [&](SettingsDialog *d) {
            checkBox(d, QStringLiteral("Вести журнал в папке"))->click();
            d->findChild<QLineEdit *>()->setText(m_home.filePath(QStringLiteral("no/such")));
            QTimer::singleShot(0, d, [&, d] {
                stayed = d->isVisible();
                d->findChild<QLineEdit *>()->setText(QStringLiteral("~"));
                button(d, QStringLiteral("OK"))->click();
            });
            button(d, QStringLiteral("OK"))->click(); // the box is closed by the fixture
        };
        f.form.settingsAction()->trigger();
        QVERIFY(stayed);
        QCOMPARE(f.dialogs.boxes.size(), 1);
        QVERIFY(f.dialogs.boxTexts().constFirst().contains(QStringLiteral("no/such")));
        const SettingsRead r = readSettings(file);
        QVERIFY(r.values.log);
        QCOMPARE(r.values.logFolder, QStringLiteral("~"));
        QVERIFY(f.form.chatLog()); // the log started at once
    }

    // A file with keys it ignored is left as it is by what is remembered, until the user's OK.
    void badFileWaitsForOK()
    {
        const QString file = m_home.filePath(QStringLiteral("bad.conf"));
        const QByteArray bad = "[server]\nremember=true\n[log]\nreplay=abc\n";
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bad);
        }
        const SettingsRead read = readSettings(file);
        QVERIFY(!read.clean());
        WindowFixture f;
        f.form.useSettings(file, read.values, read.clean(), {});
        QVERIFY(f.connect());
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bad);
        kept.close();
        WhenSettingsShown when;
        when.act = [](SettingsDialog *d) { button(d, QStringLiteral("OK"))->click(); };
        f.form.settingsAction()->trigger();
        const SettingsRead after = readSettings(file);
        QVERIFY(after.clean());
        QCOMPARE(after.values.port, f.server->portText()); // the connection that is up
        QCOMPARE(after.values.replayLines, 1000);
    }

    // "Отключиться" ends the connection as closing the window would: the server sees it.
    void disconnectEndsTheConnection_data()
    {
        QTest::addColumn<bool>("fromTray");
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("background menu") << false << false;
        QTest::newRow("tray menu") << true << false;
        QTest::newRow("tray menu, reconnecting") << true << true;
    }
    void disconnectEndsTheConnection()
    {
        QFETCH(bool, fromTray);
        QFETCH(bool, reconnect);
        WindowFixture::Options options;
        if (reconnect)
            options.reconnect = std::chrono::milliseconds(10);
        WindowFixture f(options);
        QVERIFY(activate(&f.form));
        QVERIFY(f.connect());
        QMenu *menu = fromTray ? f.form.trayIcon()->menu() : rightClickBackground(f.form);
        QVERIFY(menu);
        QAction *item = visibleAction(menu, QStringLiteral("Отключиться"));
        QVERIFY(item);
        if (fromTray)
            item->trigger();
        else
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        QVERIFY(f.server->waitForPeerClosed());
        QTRY_COMPARE(f.form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(ConnectedFlag, quint8(0));
        QVERIFY(!visibleAction(menu, QStringLiteral("Отключиться")));
        // Not brought back: the user ended it.
        QTest::qWait(100);
        QCOMPARE(f.server->connectionCount(), 1);
        // And the next connection is the user's as before.
        QVERIFY(f.connect(QStringLiteral("b")));
        if (reconnect) {
            f.server->closePeer();
            QVERIFY(f.server->waitForConnection(2));
        }
    }

    // The prompt opens holding the remembered nickname: Enter confirms it, typing replaces it.
    void promptHoldsTheNickname_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("Enter confirms") << true << "" << "Пётр";
        QTest::newRow("typing replaces") << true << "Вася" << "Вася";
        QTest::newRow("not remembered: empty as before") << false << "Вася" << "Вася";
    }
    void promptHoldsTheNickname()
    {
        QFETCH(bool, remember);
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        WindowFixture f;
        Settings s;
        s.rememberNickname = remember;
        s.nickname = QStringLiteral("Пётр");
        const QString file = m_home.filePath(QStringLiteral("nick.conf"));
        QFile::remove(file);
        f.form.useSettings(file, s, true, {});
        QString shownText;
        f.dialogs.onPromptShown = [&] {
            shownText = QApplication::activeModalWidget()->findChild<QLineEdit *>()->text();
        };
        f.dialogs.answers = {{typed, true, {}}};
        f.form.Edit2->setText(f.server->portText());
        QTest::mouseClick(f.form.Button2, Qt::LeftButton);
        QVERIFY(f.server->waitForReceived("#online#nickn" + platform::encode1251(sent)));
        QCOMPARE(shownText, remember ? QStringLiteral("Пётр") : QString());
        // A new nickname is remembered for the next run, and only when asked for.
        const SettingsRead r = readSettings(file);
        QCOMPARE(r.found, remember && sent != s.nickname);
        if (r.found)
            QCOMPARE(r.values.nickname, sent);
    }

    // "Следовать за новыми строками": the newest line in view stays in view; a list scrolled up stays.
    void followsNewLines_data()
    {
        QTest::addColumn<bool>("follow");
        QTest::addColumn<bool>("scrolledUp");
        QTest::addColumn<bool>("ownLine");
        QTest::newRow("at the bottom") << true << false << false;
        QTest::newRow("at the bottom, own line") << true << false << true;
        QTest::newRow("scrolled up") << true << true << false;
        QTest::newRow("off: as designed") << false << false << false;
    }
    void followsNewLines()
    {
        QFETCH(bool, follow);
        QFETCH(bool, scrolledUp);
        QFETCH(bool, ownLine);
        WindowFixture f;
        QVERIFY(activate(&f.form));
        Settings s;
        s.followNewLines = follow;
        f.form.useSettings(std::nullopt, s, false, {});
        QVERIFY(f.connect());
        MessageList *list = f.channel(1).list;
        QScrollBar *bar = list->verticalScrollBar();
        for (int i = 0; i < 40; ++i) {
            f.server->send("#chat2line " + QByteArray::number(i));
            QVERIFY(waitUntil([&] { return list->count() == i + 1; }));
        }
        // The range has caught up with all 40 (it does so up to 100 ms after a line): only then
        // is following done with them, so scrolling up below is not undone by a late catch-up.
        QTRY_COMPARE(bar->maximum(), 40 - bar->pageStep());
        if (follow)
            QTRY_COMPARE(bar->value(), bar->maximum());
        else
            QCOMPARE(bar->value(), 0);
        if (scrolledUp)
            bar->setValue(3);
        const int before = bar->value();
        if (ownLine) {
            f.channel(1).compose->setText(QStringLiteral("моё"));
            QTest::keyClick(f.channel(1).compose, Qt::Key_Return);
        } else {
            f.server->send("#chat2one more");
        }
        QVERIFY(waitUntil([&] { return list->count() == 41; }));
        QTRY_COMPARE(bar->maximum(), 41 - bar->pageStep());
        if (follow && !scrolledUp)
            QTRY_COMPARE(bar->value(), bar->maximum());
        else
            QCOMPARE(bar->value(), before);
    }

    // "Мигать заголовком, только пока окно не активно".
    void alertOnlyWhileInactive_data()
    {
        QTest::addColumn<bool>("onlyInactive");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("alerts");
        QTest::newRow("set, window active: no alert") << true << true << false;
        QTest::newRow("set, window inactive: alert") << true << false << true;
        QTest::newRow("not set, active: alert as designed") << false << true << true;
    }
    void alertOnlyWhileInactive()
    {
        QFETCH(bool, onlyInactive);
        QFETCH(bool, active);
        QFETCH(bool, alerts);
        WindowFixture f;
        QVERIFY(activate(&f.form));
        Settings s;
        s.alertOnlyInactive = onlyInactive;
        f.form.useSettings(std::nullopt, s, false, {});
        QVERIFY(f.connect());
        Elsewhere elsewhere;
        if (!active)
            QVERIFY(elsewhere.activate());
        f.server->send("#chat1hello");
        QVERIFY(waitUntil([&] { return f.channel(0).list->count() == 1; }));
        QCOMPARE(f.form.windowTitle() == alertCaption(), alerts);
        QCOMPARE(f.form.Timer1->isActive(), alerts);
        if (!active) {
            // Coming back to the window stops it when set; as designed it goes on.
            QVERIFY(activate(&f.form));
            if (onlyInactive)
                QTRY_COMPARE(f.form.windowTitle(), connectedCaption());
            QCOMPARE(f.form.Timer1->isActive() || f.form.Timer2->isActive(), !onlyInactive);
        }
    }

    // Connecting at start: with reconnecting the client gets in once the server is up, no box per
    // failure and the tray saying when the next try is; without, one box as the button gives.
    void connectAtStartBeforeTheServer_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("reconnecting") << true;
        QTest::newRow("not reconnecting: one box") << false;
    }
    void connectAtStartBeforeTheServer()
    {
        QFETCH(bool, reconnect);
        quint16 port;
        {
            LocalServer probe; // a port nothing listens on once it is gone
            port = probe.port();
        }
        WindowFixture::Options options;
        options.server = false;
        WindowFixture f(options);
        Settings s;
        s.connectAtStart = true;
        s.reconnect = reconnect;
        f.form.useSettings(std::nullopt, s, false, {});
        if (reconnect)
            f.form.enableReconnect(std::chrono::milliseconds(10));
        f.form.Edit2->setText(QString::number(port));
        f.form.connectAtStart(QStringLiteral("Пётр"));
        if (!reconnect) {
            QTRY_COMPARE(f.dialogs.boxes.size(), 1);
            QVERIFY(f.dialogs.boxTexts().constFirst().startsWith(QStringLiteral("Asynchronous socket error")));
            QTest::qWait(100);
            QCOMPARE(f.dialogs.boxes.size(), 1);
            QCOMPARE(f.dialogs.promptsShown, 0);
            return;
        }
        QTRY_VERIFY(f.form.trayIcon()->toolTip().contains(QStringLiteral("Следующая попытка")));
        QTest::qWait(50); // a few tries fail meanwhile
        f.server = std::make_unique<LocalServer>(QHostAddress::LocalHost, port);
        QVERIFY(f.server->isListening());
        QVERIFY(f.server->waitForReceived("#online#nickn" + platform::encode1251(QStringLiteral("Пётр"))));
        QTRY_COMPARE(f.form.windowTitle(), connectedCaption());
        QCOMPARE(f.dialogs.boxes.size(), 0);
        QCOMPARE(f.dialogs.promptsShown, 0);
    }

    // An empty address never connects: reconnecting or not, it is said at once in one box.
    void connectAtStartWithoutAnAddress()
    {
        WindowFixture::Options options;
        options.reconnect = std::chrono::milliseconds(10);
        WindowFixture f(options);
        f.form.Edit1->setText(QString());
        platform::guarded([&] { f.form.connectAtStart(QStringLiteral("Пётр")); });
        QTRY_COMPARE(f.dialogs.boxes.size(), 1);
        QCOMPARE(f.dialogs.boxTexts().constFirst(), QStringLiteral("No address specified."));
        QVERIFY(!f.form.reconnector()->retryPending());
    }

    // With no nickname to send, connecting at start asks for one.
    void connectAtStartWithoutANicknameAsks()
    {
        WindowFixture f;
        f.form.Edit2->setText(f.server->portText());
        f.dialogs.answers = {{QStringLiteral("Вася"), true, {}}};
        f.form.connectAtStart(std::nullopt);
        QVERIFY(f.server->waitForReceived("#online#nickn" + platform::encode1251(QStringLiteral("Вася"))));
        QCOMPARE(f.dialogs.promptsShown, 1);
    }

    // The remembered place, unless it is on no screen now: then the designed one.
    void remembersThePlace_data()
    {
        QTest::addColumn<QRect>("remembered");
        QTest::addColumn<bool>("taken");
        QTest::newRow("on the screen") << QRect(40, 50, 400, 560) << true;
        QTest::newRow("off the screen (a monitor unplugged)") << QRect(5000, 50, 400, 560) << false;
        QTest::newRow("only its bottom on the screen") << QRect(40, -600, 400, 560) << false;
    }
    void remembersThePlace()
    {
        QFETCH(QRect, remembered);
        QFETCH(bool, taken);
        WindowFixture f(false);
        Settings s;
        s.rememberWindow = true;
        s.windowGeometry = remembered;
        f.form.useSettings(std::nullopt, s, false, {});
        const QRect designed(f.form.pos(), f.form.size());
        f.form.placeAsRemembered();
        QCOMPARE(QRect(f.form.pos(), f.form.size()), taken ? remembered : designed);
    }

    // "Запускать при входе в систему": the desktop's own autostart entry, made and removed.
    void autostartEntry()
    {
        const QString entry = m_home.filePath(QStringLiteral("config/autostart/local.tagchat.tagchat.desktop"));
        for (const bool on : {true, false}) {
            WindowFixture f;
            const QString file = m_home.filePath(QStringLiteral("autostart.conf"));
            f.form.useSettings(file, Settings(), true, {});
            WhenSettingsShown when;
            bool shownAs = !on;
            when.act = [&](SettingsDialog *d) {
                QCheckBox *box = checkBox(d, QStringLiteral("Запускать при входе в систему"));
                shownAs = box->isChecked();
                box->click();
                button(d, QStringLiteral("OK"))->click();
            };
            f.form.settingsAction()->trigger();
            QCOMPARE(shownAs, !on); // the dialog shows whether the entry is there
            QCOMPARE(QFile::exists(entry), on);
            if (on) {
                QFile e(entry);
                QVERIFY(e.open(QIODevice::ReadOnly));
                const QByteArray text = e.readAll();
                QVERIFY2(text.startsWith("[Desktop Entry]\n"), text.constData());
                QVERIFY2(text.contains("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + "\n"), text.constData());
                QVERIFY(text.contains("\nStartupWMClass=tagchat"));
            }
        }
        QDir(m_home.filePath(QStringLiteral("config"))).removeRecursively();
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
