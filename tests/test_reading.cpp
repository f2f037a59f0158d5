// Reading a busy channel: the cue for lines below, the marker of where the reader left, the
// compose fields' sent history, Alt+1..3, and the tooltips of lines and of the raw label.
#include "Unit1.h"
#include "cp1251.h"
#include "findbar.h"
#include "messagelist.h"
#include "session.h"
#include "newlinescue.h"
#include "rawlabel.h"
#include "windowfixture.h"
#include "activation.h"

#include <QAccessible>
#include <QClipboard>
#include <QDateTime>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QHelpEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>

namespace {

void fill(MessageList *list, int from, int count)
{
    for (int i = from; i < from + count; ++i)
        list->appendLine(platform::encode1251(QStringLiteral("строка %1").arg(i)));
}

NewLinesCue *cueOf(MessageList *list) { return list->parentWidget()->findChild<NewLinesCue *>(); }

bool cueShows(MessageList *list, int count)
{
    NewLinesCue *cue = cueOf(list);
    if (count == 0)
        return !cue || !cue->isVisible();
    return cue && cue->isVisible() && cue->text() == NewLinesCue::textFor(count)
           && cue->accessibleName() == cue->text();
}

// Alt+N as a user presses it: the window's keys work while it is the active one.
void pressAlt(TForm1 &form, int digit)
{
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key(Qt::Key_0 + digit), Qt::AltModifier);
}

// A key as X delivers it: the modifiers' own presses first, then the key carrying the text the
// keyboard gives (Alt+1 carries "1"), through the window, so the shortcut override comes first.
struct Press {
    Qt::Key key;
    QString text;
    Qt::KeyboardModifiers modifiers;
};

void press(TForm1 &form, const Press &p)
{
    QTest::sendKeyEvent(QTest::Click, form.windowHandle(), p.key, p.text, p.modifiers);
}

// Where the focus is for a row: a compose field, a list, a server field, a button, the tab strip
// or a page's find field.
QWidget *focusPlace(TForm1 &form, const QString &name)
{
    if (name == QLatin1String("tabs"))
        return form.PageControl1->tabBar();
    if (name.startsWith(QLatin1String("find"))) {
        const int page = name.back().digitValue() - 1;
        form.PageControl1->setCurrentIndex(page);
        form.openFindBar();
        return form.findBar(page)->queryField();
    }
    return form.findChild<QWidget *>(name);
}

QString textOf(QWidget *w)
{
    if (auto *field = qobject_cast<ComposeField *>(w))
        return field->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    return {};
}

} // namespace

Q_DECLARE_METATYPE(QList<Press>)

class TestReading : public QObject {
    Q_OBJECT
private slots:
    void cueCounts_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("shown");
        QTest::newRow("all of them in view") << 0 << 10 << 0;
        QTest::newRow("just past the last whole row") << 0 << 18 << 1;
        QTest::newRow("many below") << 5 << 30 << 18;
    }
    void cueCounts()
    {
        QFETCH(int, before);
        QFETCH(int, added);
        QFETCH(int, shown);
        WindowFixture win;
        MessageList *list = win.form.ListBox2;
        fill(list, 0, before);
        QTest::qWait(150);
        fill(list, before, added);
        QTRY_VERIFY(cueShows(list, shown));
        QTest::qWait(150);
        QVERIFY(cueShows(list, shown));
        QCOMPARE(list->unseenBelow(), shown);
        QCOMPARE(list->verticalScrollBar()->value(), 0); // it never scrolls by itself
        if (NewLinesCue *cue = cueOf(list)) {
            QCOMPARE(cue->focusPolicy(), Qt::NoFocus);
            QVERIFY(list->viewport()->geometry().translated(list->pos()).contains(cue->geometry()));
            QCOMPARE(QAccessible::queryAccessibleInterface(cue)->text(QAccessible::Name), cue->text());
        }
    }

    void cueClickAndEnd_data()
    {
        QTest::addColumn<bool>("click");
        QTest::addColumn<bool>("newestCurrent"); // but scrolled away from
        QTest::newRow("click on the cue") << true << false;
        QTest::newRow("End in the list") << false << false;
        QTest::newRow("End with the newest line current") << false << true;
    }
    void cueClickAndEnd()
    {
        QFETCH(bool, click);
        QFETCH(bool, newestCurrent);
        WindowFixture win;
        MessageList *list = win.form.ListBox2;
        fill(list, 0, 50);
        QTRY_VERIFY(cueShows(list, 33));
        if (newestCurrent) {
            list->setCurrentIndex(list->model()->index(49, 0));
            list->verticalScrollBar()->setValue(0);
        }
        QWidget *focus = QApplication::focusWidget();
        if (click) {
            QTest::mouseClick(cueOf(list), Qt::LeftButton);
            QCOMPARE(QApplication::focusWidget(), focus);
        } else {
            list->setFocus();
            QTest::keyClick(list, Qt::Key_End);
        }
        QScrollBar *bar = list->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        QTRY_VERIFY(cueShows(list, 0));
        // Back at the top, only lines that come now are new.
        bar->setValue(0);
        fill(list, 50, 4);
        QTRY_VERIFY(cueShows(list, 4));
        QCOMPARE(bar->value(), 0);
    }

    void markerWhereTheReaderLeft()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        MessageList *list = win.form.ListBox2;
        auto send = [&](int n) {
            const int had = list->count();
            for (int i = 0; i < n; ++i) {
                win.server->send("#chat2" + platform::encode1251(QStringLiteral("новость %1").arg(had + i)));
                QVERIFY(waitUntil([&] { return list->count() == had + i + 1; }));
            }
        };
        send(5);
        QTRY_VERIFY(list->unseenBelow() == 0);
        QCOMPARE(list->readMarkerRow(), -1);
        pressAlt(win.form, 1); // away
        send(3);
        QCOMPARE(list->readMarkerRow(), -1);
        pressAlt(win.form, 2); // back
        QCOMPARE(list->readMarkerRow(), 5);
        QCOMPARE(list->count(), 8); // not a row
        list->selectAll();
        QCOMPARE(list->selectedText().split(QLatin1Char('\n')).size(), 8);
        // Drawn between the fifth and the sixth line.
        const QImage shown = list->viewport()->grab().toImage();
        const QColor line = list->palette().color(QPalette::Highlight);
        list->clearSelection();
        QTRY_COMPARE(QColor(list->viewport()->grab().toImage().pixel(150, 5 * MessageList::kItemHeight)), line);
        QVERIFY(QColor(list->viewport()->grab().toImage().pixel(150, 3 * MessageList::kItemHeight + 6)) != line);
        Q_UNUSED(shown);
        // Away and back with nothing new: nothing left unread.
        pressAlt(win.form, 3);
        pressAlt(win.form, 2);
        QCOMPARE(list->readMarkerRow(), -1);
        // It moves when the reader leaves again.
        pressAlt(win.form, 1);
        send(2);
        pressAlt(win.form, 2);
        QCOMPARE(list->readMarkerRow(), 8);
        // Rows never seen (scrolled away from) are not counted as read.
        pressAlt(win.form, 1);
        send(30);
        pressAlt(win.form, 2);
        QCOMPARE(list->readMarkerRow(), 10);
        QTRY_VERIFY(cueShows(list, 40 - 17));
        QCOMPARE(list->verticalScrollBar()->value(), 0);
    }

    void markerAfterAnotherWindow()
    {
        WindowFixture win;
        MessageList *list = win.form.ListBox2;
        fill(list, 0, 3);
        win.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QWidget other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        fill(list, 3, 2); // in view, painted, but nobody looks
        QTest::qWait(30);
        QCOMPARE(list->readMarkerRow(), -1);
        win.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QCOMPARE(list->readMarkerRow(), 3);
        QCOMPARE(list->count(), 5);
    }

    void sentHistoryKeepsTheUnsentText()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        win.server->clearReads();
        ComposeField *field = win.form.Edit4;
        for (const QString &text : {QStringLiteral("один"), QStringLiteral("два")}) {
            typeText(field, text);
            QTest::keyClick(field, Qt::Key_Return);
        }
        typeText(field, QStringLiteral("черновик"));
        const QList<std::pair<int, QString>> walk = {
            {Qt::Key_Up, "два"}, {Qt::Key_Up, "один"}, {Qt::Key_Up, "один"}, {Qt::Key_Down, "два"},
            {Qt::Key_Down, "черновик"}, {Qt::Key_Down, "черновик"}, {Qt::Key_Up, "два"}};
        for (const auto &[key, text] : walk) {
            QTest::keyClick(field, Qt::Key(key));
            QCOMPARE(field->text(), text);
        }
        // Each page has its own.
        QTest::keyClick(win.form.Edit5, Qt::Key_Up);
        QCOMPARE(win.form.Edit5->text(), QString());
        // A recalled text goes out as typed; the walk sent nothing.
        QTest::keyClick(field, Qt::Key_Return);
        const QByteArray sent = "#chat2" + platform::encode1251(u"один") + "#chat2" + platform::encode1251(u"два");
        QVERIFY(win.server->waitForReceived(sent + "#chat2" + platform::encode1251(u"два")));
        QTest::qWait(50);
        QCOMPARE(win.server->received(), sent + "#chat2" + platform::encode1251(u"два"));
    }

    void altNumberBringsAPage_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("page");
        QTest::newRow("Alt+1") << int(Qt::Key_1) << 0;
        QTest::newRow("Alt+2") << int(Qt::Key_2) << 1;
        QTest::newRow("Alt+3") << int(Qt::Key_3) << 2;
    }
    void altNumberBringsAPage()
    {
        QFETCH(int, key);
        QFETCH(int, page);
        WindowFixture win;
        QVERIFY(win.connect());
        win.server->clearReads();
        const QString caption = win.form.windowTitle();
        win.form.PageControl1->setCurrentIndex(page == 0 ? 2 : 0);
        win.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QTest::keyClick(win.form.Edit1, Qt::Key(key), Qt::AltModifier);
        QCOMPARE(win.form.PageControl1->currentIndex(), page);
        QCOMPARE(win.form.Edit1->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(win.form.windowTitle(), caption);
        QTest::qWait(30);
        QCOMPARE(win.server->received(), QByteArray());
    }

    // Alt+1..3 bring a page from wherever the focus is, with the key text a real keyboard sends;
    // the compose field's own keys (AltGr characters included) still edit and send.
    void keysAsDelivered_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QList<Press>>("presses");
        QTest::addColumn<int>("page");       // in front afterwards
        QTest::addColumn<QString>("text");   // of the focused field afterwards; null: as it was
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("clipboard"); // null: not looked at
        QTest::addColumn<bool>("intoField"); // the focus went to the message field of the page in front
        const QByteArray none;
        for (const char *field : {"Edit3", "Edit4", "Edit5"}) {
            for (int digit = 1; digit <= 3; ++digit) {
                const Qt::Key key = Qt::Key(Qt::Key_0 + digit);
                QTest::addRow("%s, Alt+%d", field, digit)
                    << field << QList<Press>{{key, QString::number(digit), Qt::AltModifier}} << digit - 1 << QString() << none
                    << QString() << true;
            }
        }
        const std::pair<const char *, int> elsewhere[] = {{"ListBox1", 3}, {"ListBox2", 1}, {"ListBox3", 3}, {"Edit1", 1},
            {"Edit2", 3}, {"Button2", 1}, {"Button3", 3}, {"Button1", 2}, {"tabs", 3}, {"tabs", 2}, {"find2", 1},
            {"find3", 2}, {"find3", 3}};
        for (const auto &[place, digit] : elsewhere) {
            const Qt::Key key = Qt::Key(Qt::Key_0 + digit);
            QTest::addRow("%s, Alt+%d", place, digit)
                << place << QList<Press>{{key, QString::number(digit), Qt::AltModifier}} << digit - 1 << QString() << none
                << QString() << true;
        }
        // The compose field's own keys, on the second page.
        const QString draft = QStringLiteral("черновик");
        auto row = [&](const char *name, const QList<Press> &presses, const QString &text, const QByteArray &sent,
                       const QString &clipboard = QString()) {
            QTest::newRow(name) << QStringLiteral("Edit4") << presses << 1 << text << sent << clipboard << false;
        };
        row("typing", {{Qt::Key_X, "x", {}}, {Qt::Key(0x0416), "Ж", Qt::ShiftModifier}}, draft + "xЖ", none);
        row("a digit", {{Qt::Key_1, "1", {}}}, draft + "1", none);
        row("keypad digit", {{Qt::Key_3, "3", Qt::KeypadModifier}}, draft + "3", none);
        row("AltGr character, no modifier", {{Qt::Key_At, "@", {}}}, draft + "@", none);
        row("AltGr character, group switch", {{Qt::Key(0x20AC), "€", Qt::GroupSwitchModifier}}, draft + "€", none);
        row("AltGr digit as Ctrl+Alt", {{Qt::Key_2, "²", Qt::ControlModifier | Qt::AltModifier}}, draft + "²", none);
        row("AltGr letter as Ctrl+Alt", {{Qt::Key_E, "€", Qt::ControlModifier | Qt::AltModifier}}, draft + "€", none);
        row("Enter sends", {{Qt::Key_Return, "\r", {}}}, QStringLiteral(""), "#chat2" + platform::encode1251(draft));
        row("Up brings the sent text", {{Qt::Key_Up, {}, {}}}, QStringLiteral("раньше"), none);
        row("Ctrl+A, Ctrl+C", {{Qt::Key_A, "\x01", Qt::ControlModifier}, {Qt::Key_C, "\x03", Qt::ControlModifier}}, draft,
            none, draft);
        row("Ctrl+A, Ctrl+V", {{Qt::Key_A, "\x01", Qt::ControlModifier}, {Qt::Key_V, "\x16", Qt::ControlModifier}},
            QStringLiteral("вставка"), none, QStringLiteral("вставка"));
    }
    void keysAsDelivered()
    {
        QFETCH(QString, focus);
        QFETCH(QList<Press>, presses);
        QFETCH(int, page);
        QFETCH(QString, text);
        QFETCH(QByteArray, sent);
        QFETCH(QString, clipboard);
        QFETCH(bool, intoField);
        WindowFixture win;
        QVERIFY(win.connect());
        TForm1 &form = win.form;
        // Something sent from the second page before, for its history.
        form.PageControl1->setCurrentIndex(1);
        typeText(form.Edit4, QStringLiteral("раньше"));
        QTest::keyClick(form.Edit4, Qt::Key_Return);
        QVERIFY(win.server->waitForReceived("#chat2" + platform::encode1251(u"раньше")));
        win.server->clearReads();
        for (const TForm1::ChannelPage &c : form.channels())
            c.compose->setText(QStringLiteral("черновик"));
        QGuiApplication::clipboard()->setText(QStringLiteral("вставка"));

        QWidget *place = focusPlace(form, focus);
        QVERIFY(place);
        for (const TForm1::ChannelPage &c : form.channels())
            if (c.page->isAncestorOf(place))
                form.PageControl1->setCurrentIndex(c.index);
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        place->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), place);
        const QString before = textOf(place);

        for (const Press &p : presses)
            press(form, p);

        QCOMPARE(form.PageControl1->currentIndex(), page);
        QCOMPARE(textOf(place), text.isNull() ? before : text);
        if (intoField) {
            // What the user types next goes on in that page's message field.
            ComposeField *field = form.channels()[size_t(page)].compose;
            QCOMPARE(QApplication::focusWidget(), field);
            const QString draft = field->text();
            press(form, {Qt::Key_Z, QStringLiteral("z"), {}});
            QCOMPARE(field->text(), draft + QLatin1Char('z'));
            field->setText(draft);
        }
        if (!clipboard.isNull())
            QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        // Whatever went out arrives before a message sent after the keys.
        form.session()->sendOnChannel(2, "end");
        QVERIFY(win.server->waitForReceived(sent + "#chat3end"));
        QCOMPARE(win.server->received(), sent + "#chat3end");
    }

    // Keys reach a window the toolkit does not count as active: at start without a window manager
    // (and under Wine) until the first click. Alt+N brings the page there too, and typing goes on in
    // its message field, never into the field the focus was in.
    void altNumberBeforeTheWindowIsActive_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("digit");
        QTest::newRow("as it starts, Alt+1") << "tabs" << 1;
        QTest::newRow("as it starts, Alt+3") << "tabs" << 3;
        QTest::newRow("from a server field") << "Edit1" << 3;
        QTest::newRow("from a message field") << "Edit4" << 1;
    }
    void altNumberBeforeTheWindowIsActive()
    {
        QFETCH(QString, focus);
        QFETCH(int, digit);
        WindowFixture win;
        TForm1 &form = win.form;
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget *place = focusPlace(form, focus);
        place->setFocus(Qt::OtherFocusReason);
        const QString before = textOf(place);
        Elsewhere elsewhere;
        QVERIFY(elsewhere.activate());
        QVERIFY(!form.isActiveWindow());

        press(form, {Qt::Key(Qt::Key_0 + digit), QString::number(digit), Qt::AltModifier});
        QCOMPARE(form.PageControl1->currentIndex(), digit - 1);
        QCOMPARE(textOf(place), before);
        ComposeField *field = form.channels()[size_t(digit - 1)].compose;
        QCOMPARE(form.focusWidget(), field);
        press(form, {Qt::Key_Z, QStringLiteral("z"), {}});
        QCOMPARE(field->text(), QStringLiteral("z"));
        QCOMPARE(textOf(place), place == field ? QStringLiteral("z") : before);
    }

    // The list's menu names each thing its keys do, shows the key, and does what the key does;
    // opened with the right mouse button or with the Menu key.
    void listMenu_data()
    {
        QTest::addColumn<bool>("byMouse");
        QTest::addColumn<int>("item"); // -1: only looked at
        QTest::addColumn<bool>("selected"); // a line is selected when the menu opens
        for (const bool mouse : {true, false}) {
            const char *how = mouse ? "mouse" : "Menu key";
            for (int item = 0; item < 4; ++item)
                QTest::addRow("%s, item %d", how, item + 1) << mouse << item << true;
        }
        QTest::newRow("Menu key, nothing selected") << false << -1 << false;
    }
    void listMenu()
    {
        QFETCH(bool, byMouse);
        QFETCH(int, item);
        QFETCH(bool, selected);
        WindowFixture win;
        TForm1 &form = win.form;
        MessageList *list = form.ListBox2;
        fill(list, 0, 40);
        QTRY_VERIFY(cueShows(list, 40 - 17));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QWindow *window = form.windowHandle();
        const int row = 3;
        const QPoint at = list->viewport()->mapTo(&form, list->visualRect(list->model()->index(row, 0)).center());
        if (byMouse) {
            // The right button selects the line under it, then the menu opens there.
            QTest::mouseClick(window, Qt::RightButton, {}, at);
        } else {
            QTest::mouseClick(window, Qt::LeftButton, {}, at);
            QTRY_COMPARE(QApplication::focusWidget(), list);
            if (!selected)
                list->clearSelection();
            // The Menu key as X delivers it: a keyboard menu request, which the window hands to
            // the focused widget at its current line, then the key itself.
            const QPoint local = list->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
            QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, local, list->mapToGlobal(local));
            QApplication::sendEvent(list, &menuKey);
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_Menu, QString(), {});
        }
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) && menu->isVisible());
        QCOMPARE(list->selectedText(), selected ? list->lineText(row) : QString());

        const QList<QAction *> actions = menu->actions();
        QStringList texts, keys;
        for (QAction *a : actions) {
            texts << a->text();
            keys << (a->isShortcutVisibleInContextMenu() ? a->shortcut().toString(QKeySequence::NativeText) : QString());
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("Копировать"), QStringLiteral("Выделить всё"), QStringLiteral("Найти…"),
                                     QStringLiteral("К новым строкам")}));
        QCOMPARE(keys, (QStringList{"Ctrl+C", "Ctrl+A", "Ctrl+F", "End"}));
        QCOMPARE(actions[0]->isEnabled(), selected);
        for (int i = 1; i < 4; ++i)
            QVERIFY(actions[i]->isEnabled());
        if (item < 0) {
            QTest::keyClick(menu, Qt::Key_Escape);
            QTRY_VERIFY(!QApplication::activePopupWidget());
            return;
        }

        QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(actions[item]).center());
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QScrollBar *bar = list->verticalScrollBar();
        switch (item) {
        case 0: // what Ctrl+C copies
            QCOMPARE(QGuiApplication::clipboard()->text(), list->lineText(row));
            break;
        case 1: // what Ctrl+A selects
            QCOMPARE(list->selectedText().split(QLatin1Char('\n')).size(), 40);
            QCOMPARE(list->selectedText().split(QLatin1Char('\n')).last(), list->lineText(39));
            break;
        case 2: // what Ctrl+F opens
            QVERIFY(form.findBar(1) && form.findBar(1)->isVisible());
            QTRY_COMPARE(QApplication::focusWidget(), form.findBar(1)->queryField());
            break;
        case 3: // where End goes
            QCOMPARE(bar->value(), bar->maximum());
            QCOMPARE(list->currentIndex().row(), 39);
            QCOMPARE(list->selectedText(), list->lineText(39));
            QTRY_VERIFY(cueShows(list, 0));
            break;
        }
        if (item != 3)
            QCOMPARE(bar->value(), 0);
        if (item != 0)
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("прежнее"));
    }

    void lineToolTipDate_data()
    {
        QTest::addColumn<qint64>("daysAgo");
        QTest::addColumn<bool>("withDate");
        QTest::newRow("today") << qint64(0) << false;
        QTest::newRow("yesterday") << qint64(1) << true;
        QTest::newRow("last year") << qint64(400) << true;
    }
    void lineToolTipDate()
    {
        QFETCH(qint64, daysAgo);
        QFETCH(bool, withDate);
        // Noon, so "today" is today whatever the hour of the run.
        const QDateTime at(QDate::currentDate().addDays(-daysAgo), QTime(12, 0));
        LineModel model;
        model.appendLine("hi", at.toSecsSinceEpoch());
        const QString tip = model.data(model.index(0), Qt::ToolTipRole).toString();
        QVERIFY(tip.contains(QStringLiteral("12:00:00")));
        QCOMPARE(tip.contains(at.toString(QStringLiteral("dd.MM.yyyy"))), withDate);
    }

    void rawLabelToolTipIsTheWholeBlock()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        QVERIFY(win.form.Label6->toolTipText().isEmpty()); // before the first block
        const QByteArray block = "#chat3" + platform::encode1251(u"строка один\r\n<b>два</b> & три");
        win.server->send(block);
        QTRY_COMPARE(win.form.ListBox3->count(), 1);
        const QString tip = win.form.Label6->toolTipText();
        QVERIFY(tip.contains(QStringLiteral("#chat3строка один\n&lt;b&gt;два&lt;/b&gt; &amp; три")));
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), win.form.Label6->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(win.form.Label6, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), tip);
        QToolTip::hideText();
        // A huge block gives a tooltip a screen can hold.
        win.server->send("#chat1" + QByteArray(1 << 20, 'x'));
        QTRY_VERIFY(win.form.ListBox1->count() >= 1); // in as many reads as it takes
        QTRY_VERIFY(win.form.Label6->fullText().size() > LineModel::kToolTipChars);
        QVERIFY(win.form.Label6->toolTipText().size() < 2 * LineModel::kToolTipChars);
        QVERIFY(win.form.Label6->toolTipText().contains(QChar(0x2026)));
    }
};

QTEST_MAIN(TestReading)
#include "test_reading.moc"
