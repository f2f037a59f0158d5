// Mentions and addresses in the window: what stands out, what a click on an address does, and
// that only the desktop's own opener ever opens one, for the schemes an address may have.
#include "Unit1.h"
#include "activation.h"
#include "addressopener.h"
#include "cp1251.h"
#include "messagelist.h"
#include "pagereading.h"
#include "privatedesktop.h"
#include "session.h"
#include "tabmarks.h"
#include "trayicon.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

namespace {

constexpr char kClickProbe[] = "--click-probe";

QByteArray cp(QStringView text) { return platform::encode1251(text); }

// Blocks filed on a page of a connected window, in the order given.
bool deliver(WindowFixture &win, int page, const QList<QByteArray> &bodies)
{
    MessageList *list = win.channel(page).list;
    const int before = list->count();
    for (const QByteArray &body : bodies) {
        win.server->send("#chat" + QByteArray::number(page + 1) + body);
        if (!QTest::qWaitFor([&] { return list->count() == before + 1 + int(&body - bodies.data()); }))
            return false;
    }
    return true;
}

QPoint addressPoint(MessageList *list, int row, int which = 0)
{
    const std::vector<LineMarks::Address> all = list->lineModel()->addresses(row);
    return list->addressRect(row, all[size_t(which)]).center();
}

// The address of a line's row clicked in a window shown on a real X server, with the desktop's
// opener in place: first lines whose addresses must not open, then one that must. Prints what the
// opener was given.
int clickProbe(int argc, char *argv[])
{
    QApplication app(argc, argv);
    WindowFixture win;
    if (!QTest::qWaitForWindowExposed(&win.form) || !win.connect())
        return 3;
    win.form.PageControl1->setCurrentIndex(0);
    const QList<QByteArray> lines {
        cp(u"vasya> file:///etc/passwd и \\\\host\\share\\run.exe"),
        cp(u"vasya> javascript:alert(1) data:text/html,x smb://host/share"),
        cp(u"vasya> petya look at (см. https://example.org/doc?a=1&b=2)."),
    };
    if (!deliver(win, 0, lines))
        return 4;
    MessageList *list = win.form.ListBox1;
    // Every refused one: clicked where its text is; and handed to the opener straight.
    for (int row = 0; row < 2; ++row) {
        if (!list->lineModel()->addresses(row).empty())
            return 5;
        for (int x = 60; x < 250; x += 20)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, list->visualRect(list->model()->index(row, 0)).center().y()));
    }
    for (const char *refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "smb://host/share",
                                "file://host/share/run.exe", "http:relative", "ssh://host"})
        if (openAddress(QUrl(QString::fromLatin1(refused))))
            return 6;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, addressPoint(list, 2));
    std::printf("%s\n", list->lineModel()->addresses(2).front().url.toString(QUrl::FullyEncoded).toUtf8().constData());
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestLinks : public QObject {
    Q_OBJECT
private slots:
    // A real click with the desktop's own opener: an `xdg-open` first on PATH records what it is
    // given; the refused schemes clicked before it never reach it.
    void clickOpensWithTheDesktopsOpener()
    {
        PrivateX x;
        if (x.display().isEmpty())
            QSKIP(qPrintable(x.why()));
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("opened"));
        QFile opener(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$TAGCHAT_OPENED\"\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("TAGCHAT_OPENED"), record);
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kClickProbe)});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        const QByteArray expected = probe.readAllStandardOutput();
        QCOMPARE(expected, QByteArray("https://example.org/doc?a=1&b=2\n"));
        QFile opened(record);
        QTRY_VERIFY(opened.exists() && opened.size() >= expected.size());
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(opened.readAll(), expected); // that one alone, once
    }

    // Over an address: a hand, a tooltip with exactly what opens, a click that opens it; beside
    // it, the row is selected as ever and nothing opens.
    void pointerTooltipAndClick()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        MessageList *list = win.form.ListBox2;
        QVERIFY(deliver(win, 1, {cp(u"vasya> смотри www.example.org/путь, и https://e.org/b")}));
        QSignalSpy opened(list, &MessageList::addressActivated);
        const QPoint first = addressPoint(list, 0), second = addressPoint(list, 0, 1);
        const QPoint before(4, first.y());
        QTest::mouseMove(list->viewport(), first);
        QTRY_COMPARE(list->viewport()->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(list->viewport(), before);
        QTRY_COMPARE(list->viewport()->cursor().shape(), Qt::ArrowCursor);
        QHelpEvent tip(QEvent::ToolTip, second, list->viewport()->mapToGlobal(second));
        QApplication::sendEvent(list->viewport(), &tip);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), LineModel::plainToolTip(QStringLiteral("https://e.org/b")));
        QToolTip::hideText();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, before);
        QCOMPARE(opened.count(), 0);
        QCOMPARE(list->selectedText(), list->lineText(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toUrl().toString(QUrl::FullyEncoded),
                 QStringLiteral("http://www.example.org/%D0%BF%D1%83%D1%82%D1%8C"));
        // Down on an address, up elsewhere: a drag, not a click.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, second);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, before);
        QCOMPARE(opened.count(), 1);
    }

    // The list's menu gains the address under the pointer, or from the Menu key the current
    // row's first one.
    void menuOpensOrCopiesTheAddress_data()
    {
        QTest::addColumn<bool>("byMouse");
        QTest::addColumn<int>("item");
        QTest::newRow("pointer, open") << true << 0;
        QTest::newRow("pointer, copy") << true << 1;
        QTest::newRow("Menu key, open") << false << 0;
        QTest::newRow("Menu key, copy") << false << 1;
    }
    void menuOpensOrCopiesTheAddress()
    {
        QFETCH(bool, byMouse);
        QFETCH(int, item);
        WindowFixture win;
        QVERIFY(win.connect());
        TForm1 &form = win.form;
        MessageList *list = form.ListBox2;
        QVERIFY(deliver(win, 1, {"plain", "a http://a.org/1 b ftp://b.org/2"}));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QSignalSpy opened(list, &MessageList::addressActivated);
        QWindow *window = form.windowHandle();
        const QPoint second = list->viewport()->mapTo(&form, addressPoint(list, 1, 1));
        if (byMouse) {
            QTest::mouseClick(window, Qt::RightButton, {}, second);
        } else {
            list->setFocus();
            list->setCurrentIndex(list->model()->index(1, 0));
            const QPoint local = list->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
            QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, local, list->mapToGlobal(local));
            QApplication::sendEvent(list, &menuKey);
        }
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) && menu->isVisible());
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions[0]->text(), QStringLiteral("Открыть ссылку"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Копировать ссылку"));
        QCOMPARE(actions.last()->text(), QStringLiteral("К новым строкам")); // the list's own still there
        const QString expected = byMouse ? QStringLiteral("ftp://b.org/2") : QStringLiteral("http://a.org/1");
        QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(actions[item]).center());
        QTRY_VERIFY(!QApplication::activePopupWidget());
        if (item == 0) {
            QCOMPARE(opened.count(), 1);
            QCOMPARE(opened.at(0).at(0).toUrl().toString(), expected);
        } else {
            QCOMPARE(opened.count(), 0);
            QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        }
        // A row without an address: the menu as it was.
        list->setCurrentIndex(list->model()->index(0, 0));
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5), list->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(list, &menuKey);
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) && menu->isVisible());
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Копировать"));
        menu->close();
    }

    // A line that names the user (the nickname last given, or a word of the user's) is a mention:
    // heard as one, counted in the tray and marked on its tab apart from the unread mark; own
    // lines and lines read back from the log raise nothing.
    void mentionsStandOut()
    {
        Elsewhere elsewhere;
        WindowFixture win;
        QVERIFY(win.connect(QStringLiteral("Петя")));
        win.form.setHighlightWords({cp(u"срочно")});
        QVERIFY(elsewhere.activate());
        MessageList *list = win.form.ListBox3;
        list->showEarlier({{cp(u"Вася> петя, вчерашнее"), 1'700'000'000}});
        QCOMPARE(win.form.reading()->unreadMentions(2), 0);
        QVERIFY(list->lineModel()->isMention(0));
        QVERIFY(deliver(win, 2, {cp(u"Вася> привет всем"), cp(u"Вася> ПЕТЯ, глянь"), cp(u"Вася> петька"),
                                 cp(u"Вася> срочно!")}));
        win.form.Edit5->setText(QStringLiteral("петя"));
        win.form.Button5->click();
        const int first = list->lineModel()->earlierRows();
        const bool expected[] = {false, true, false, true, false};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(list->lineModel()->isMention(first + i), expected[i]);
        QVERIFY(list->model()->index(first + 1, 0).data(Qt::AccessibleDescriptionRole).toString().startsWith(QStringLiteral("упоминание")));
        QVERIFY(!list->model()->index(first, 0).data(Qt::AccessibleDescriptionRole).toString().contains(QStringLiteral("упоминание")));
        QCOMPARE(win.form.reading()->unread(2), 4);
        QCOMPARE(win.form.reading()->unreadMentions(2), 2);
        QTRY_VERIFY(win.form.trayIcon()->toolTip().contains(QStringLiteral("Сквозные заданья: 4 новых, 2 упоминания")));
        QTabBar *bar = win.form.PageControl1->tabBar();
        QVERIFY(win.form.reading()->marked(2));
        QVERIFY(win.form.reading()->mentionMarked(2));
        QCOMPARE(bar->tabData(2).toString(), QLatin1String(TabCaptionStyle::kMentionMark));
        // Unread but no mention: only the unread mark.
        QVERIFY(deliver(win, 0, {cp(u"Вася> просто так")}));
        QVERIFY(win.form.reading()->marked(0));
        QVERIFY(!win.form.reading()->mentionMarked(0));
        QVERIFY(!bar->tabData(0).isValid());
        // The dot is drawn in the tab's corner; the unmarked tab has none there.
        const QImage shot = bar->grab().toImage();
        auto corner = [&](int i) {
            const QRect r = bar->tabRect(i);
            return shot.copy(r.right() - TabCaptionStyle::kMentionDot - 2, r.top() + 3, TabCaptionStyle::kMentionDot,
                             TabCaptionStyle::kMentionDot);
        };
        QVERIFY(corner(2) != corner(0));
        // Read: the marks go, the count too.
        win.form.PageControl1->setCurrentIndex(2);
        QVERIFY(activate(&win.form));
        QTRY_COMPARE(win.form.reading()->unreadMentions(2), 0);
        QVERIFY(!win.form.reading()->mentionMarked(2));
        QVERIFY(!bar->tabData(2).isValid());
        // A new nickname (as the prompt gives it): the rule follows it.
        win.form.session()->announceNickname(cp(u"Пётр"));
        QVERIFY(deliver(win, 2, {cp(u"Вася> ПЁТР?")}));
        QVERIFY(list->lineModel()->isMention(list->count() - 1));
        QVERIFY(!list->lineModel()->isMention(first + 1));
    }
};

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], kClickProbe) == 0)
            return clickProbe(argc, argv);
    QApplication app(argc, argv);
    TestLinks test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_links.moc"
