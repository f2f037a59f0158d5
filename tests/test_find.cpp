// Find in a page's history through the window: the order of matches, the bar's own texts and keys,
// and that finding neither freezes, moves a control nor sends a byte. The byte search itself is
// history-historysearch.
#include "Unit1.h"
#include "cp1251.h"
#include "findbar.h"
#include "messagelist.h"
#include "windowfixture.h"
#include "activation.h"
#include "pixels.h"
#include "tabmarks.h"

#include "composefield.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

namespace {

QByteArray cp(const QString &text) { return platform::encode1251(text); }

void fill(MessageList *list, const QStringList &lines)
{
    for (const QString &line : lines)
        list->appendLine(cp(line));
}

// Ctrl+F as a user presses it: the window's keys work while it is the active one.
FindBar *openFind(TForm1 &form)
{
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form))
        return nullptr;
    QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
    return form.findBar(form.PageControl1->currentIndex());
}

// Types the query into a fresh bar and presses a key; the found row, or -1 when not found.
int findWith(FindBar *bar, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QSignalSpy done(bar, &FindBar::searchFinished);
    QTest::keyClick(bar->queryField(), Qt::Key(key), modifiers);
    if (!done.wait(5000) && done.isEmpty())
        return -2;
    return done.takeFirst().at(0).toInt();
}

} // namespace

class TestFind : public QObject {
    Q_OBJECT
private slots:
    // The find field keeps all of a long paste, as the message fields do: a text longer than a
    // line edit holds is looked for whole.
    void aLongPasteIsLookedForWhole()
    {
        WindowFixture win;
        MessageList *list = win.form.ListBox2;
        QString text;
        while (text.size() < 50'000)
            text += QStringLiteral("сбор у штаба в 18:30, берите рации; ");
        text.truncate(50'000);
        list->appendLine(cp(QStringLiteral("целиком: ") + text));
        list->appendLine(cp(QStringLiteral("начало: ") + text.left(40'000)));
        FindBar *bar = openFind(win.form);
        QVERIFY(bar);
        QGuiApplication::clipboard()->setText(text.toUpper());
        QTest::keyClick(bar->queryField(), Qt::Key_V, Qt::ControlModifier);
        QGuiApplication::clipboard()->clear();
        QCOMPARE(bar->queryField()->text().size(), text.size());
        QCOMPARE(findWith(bar, Qt::Key_Return), 0);
        QCOMPARE(findWith(bar, Qt::Key_Return), 0); // round again: no other line holds it
        // Typed over with a shorter text, the placeholder is not in the way.
        bar->queryField()->selectAll();
        typeText(bar->queryField(), QStringLiteral("НАЧАЛО"));
        QCOMPARE(findWith(bar, Qt::Key_Return), 1);
    }

    void order_data()
    {
        QTest::addColumn<QList<int>>("keys"); // Qt keys, negative with Shift
        QTest::addColumn<QList<int>>("rows");
        const int enter = Qt::Key_Return, f3 = Qt::Key_F3;
        QTest::newRow("Enter: older and older, then round to the newest")
            << QList<int> {enter, enter, enter, enter} << QList<int> {7, 4, 1, 7};
        QTest::newRow("Shift+Enter: from the oldest, newer and newer, then round")
            << QList<int> {-enter, -enter, -enter, -enter} << QList<int> {1, 4, 7, 1};
        QTest::newRow("F3 and Shift+F3 go back and forth") << QList<int> {f3, f3, -f3, -f3} << QList<int> {7, 4, 7, 1};
        QTest::newRow("Enter then Shift+Enter") << QList<int> {enter, -enter} << QList<int> {7, 1};
    }
    void order()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QList<int>, rows);
        WindowFixture win;
        MessageList *list = win.form.ListBox2;
        QStringList lines;
        for (int i = 0; i < 10; ++i)
            lines << (i % 3 == 1 ? QStringLiteral("строка %1 Сбор").arg(i) : QStringLiteral("строка %1").arg(i));
        fill(list, lines);
        FindBar *bar = openFind(win.form);
        QVERIFY(bar && bar->isVisible());
        typeText(bar->queryField(), QStringLiteral("сБОр"));
        for (int i = 0; i < keys.size(); ++i) {
            const int key = qAbs(keys[i]);
            QCOMPARE(findWith(bar, key, keys[i] < 0 ? Qt::ShiftModifier : Qt::NoModifier), rows[i]);
            QCOMPARE(list->currentIndex().row(), rows[i]);
            QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
            QVERIFY(list->selectionModel()->isRowSelected(rows[i]));
        }
        QCOMPARE(list->count(), 10);
    }

    // Lines of an earlier run put above while the bar is open: the next match is the one before
    // the last, now further down, and the earlier lines are found like any.
    void earlierLinesAboveMoveTheMatches()
    {
        WindowFixture win;
        MessageList *list = win.form.ListBox2;
        fill(list, {QStringLiteral("сбор 0"), QStringLiteral("нет"), QStringLiteral("сбор 2")});
        FindBar *bar = openFind(win.form);
        QVERIFY(bar);
        typeText(bar->queryField(), QStringLiteral("сбор"));
        QCOMPARE(findWith(bar, Qt::Key_Return), 2);
        list->showEarlier({{cp(QStringLiteral("сбор раньше")), 1'700'000'000}, {"x", 1'700'000'001}});
        QCOMPARE(list->count(), 6);
        QCOMPARE(findWith(bar, Qt::Key_Return), 3); // "сбор 0", below the separator
        QCOMPARE(findWith(bar, Qt::Key_Return), 0);
        QCOMPARE(findWith(bar, Qt::Key_Return), 5);
    }

    void notFound_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("no such text") << QStringLiteral("нет такого");
        QTest::newRow("a character the code page lacks") << QString::fromUtf16(u"\u4E2D");
        QTest::newRow("empty") << QString();
        // Back to back in the store, "? вопрос ?три" holds it: only one line at a time counts.
        QTest::newRow("one byte longer than every line") << QStringLiteral("? ВОПРОС ?т");
    }
    void notFound()
    {
        QFETCH(QString, query);
        WindowFixture win;
        fill(win.form.ListBox2, {QStringLiteral("раз"), QStringLiteral("? вопрос ?"), QStringLiteral("три")});
        FindBar *bar = openFind(win.form);
        QVERIFY(bar);
        typeText(bar->queryField(), query);
        QCOMPARE(findWith(bar, Qt::Key_Return), -1);
        QCOMPARE(bar->status(), QStringLiteral("Не найдено"));
        QCOMPARE(bar->findChild<QLabel *>(QStringLiteral("FindStatus"))->text(), QStringLiteral("Не найдено"));
        QVERIFY(!win.form.ListBox2->currentIndex().isValid());
        QVERIFY(win.dialogs.boxes.isEmpty());
        // Typing again clears it.
        typeText(bar->queryField(), QStringLiteral("р"));
        QCOMPARE(bar->status(), QString());
    }

    void matchPastTheRowsEdge()
    {
        WindowFixture win;
        MessageList *list = win.form.ListBox2;
        for (int i = 0; i < 200; ++i)
            list->appendLine(cp(QStringLiteral("строка %1").arg(i)));
        list->appendLine(QByteArray(5000, 'z') + cp(QStringLiteral(" пароль")));
        for (int i = 0; i < 200; ++i)
            list->appendLine(cp(QStringLiteral("строка %1").arg(i)));
        FindBar *bar = openFind(win.form);
        QVERIFY(bar);
        typeText(bar->queryField(), QStringLiteral("ПАРОЛЬ"));
        QCOMPARE(findWith(bar, Qt::Key_Return), 200);
        // Scrolled into view: a scroll the user asked for.
        const QRect row = list->visualRect(list->lineModel()->index(200));
        QVERIFY(list->viewport()->rect().contains(row));
    }

    // The line found reads the same wherever the focus is: in the find field, or in another window.
    // The palette's inactive highlight is as pale as the text on it (Wine's own is near white).
    void foundLineReadsWherever_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("focus in the find field") << false;
        QTest::newRow("another window active") << true;
    }
    void foundLineReadsWherever()
    {
        QFETCH(bool, elsewhere);
        WindowFixture win;
        QPalette palette = win.form.palette();
        const QColor highlight(0x0a, 0x64, 0xad);
        palette.setColor(QPalette::Active, QPalette::Highlight, highlight);
        palette.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0xf0, 0xf0, 0xf0));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
        win.form.setPalette(palette);
        MessageList *list = win.form.ListBox2;
        fill(list, {QStringLiteral("строка"), QStringLiteral("нужная строка"), QStringLiteral("строка")});
        FindBar *bar = openFind(win.form);
        QVERIFY(bar);
        typeText(bar->queryField(), QStringLiteral("нужная"));
        QCOMPARE(findWith(bar, Qt::Key_Return), 1);
        QVERIFY(bar->queryField()->hasFocus());
        Elsewhere other;
        if (elsewhere)
            QVERIFY(other.activate());
        // The row as drawn: its most common colour is the fill, the farthest from it the text.
        const QRect row = list->visualRect(list->lineModel()->index(1));
        const QImage shot = list->viewport()->grab(row).toImage();
        const QColor fill = commonestColour(shot);
        double text = 1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                text = qMax(text, contrastRatio(QColor(shot.pixel(x, y)), fill));
        QCOMPARE(fill, highlight);
        QVERIFY2(text >= 4.5, qPrintable(QString::number(text)));
    }

    void typingCancels()
    {
        WindowFixture win;
        MessageList *list = win.form.ListBox2;
        const QByteArray line = cp(QStringLiteral("обычная строка разговора, ничего особенного тут"));
        for (int i = 0; i < 3'000'000; ++i)
            list->appendLine(line);
        list->appendLine(cp(QStringLiteral("искомое")));
        FindBar *bar = openFind(win.form);
        QVERIFY(bar);
        typeText(bar->queryField(), QStringLiteral("нет нигде"));
        QSignalSpy done(bar, &FindBar::searchFinished);
        QTest::keyClick(bar->queryField(), Qt::Key_Return);
        QVERIFY(bar->searching());
        QCOMPARE(bar->status(), QStringLiteral("Поиск…"));
        QCoreApplication::processEvents(); // one slice goes by
        QVERIFY(bar->searching());
        bar->queryField()->selectAll();
        typeText(bar->queryField(), QStringLiteral("ИСКОМОЕ"));
        QVERIFY(!bar->searching());
        QCOMPARE(bar->status(), QString());
        QTest::qWait(50);
        QVERIFY(done.isEmpty()); // the dropped search never reports
        QCOMPARE(findWith(bar, Qt::Key_Return), 3'000'000);
    }

    void escapeGivesTheFocusBack()
    {
        WindowFixture win;
        win.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        win.form.Edit4->setFocus();
        QTRY_VERIFY(win.form.Edit4->hasFocus());
        FindBar *bar = openFind(win.form);
        QVERIFY(bar);
        QTRY_VERIFY(bar->queryField()->hasFocus());
        QTest::keyClick(bar->queryField(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QTRY_VERIFY(win.form.Edit4->hasFocus());
        // Opened again, it has its own field in front.
        QVERIFY(openFind(win.form)->queryField()->hasFocus());
    }

    void barPerPageOverNoControl_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("page 1") << 0;
        QTest::newRow("page 2") << 1;
        QTest::newRow("page 3") << 2;
    }
    void barPerPageOverNoControl()
    {
        QFETCH(int, page);
        WindowFixture win;
        QVERIFY(win.connect());
        win.server->clearReads();
        win.form.PageControl1->setCurrentIndex(page);
        QCoreApplication::processEvents();
        QList<QRect> before;
        const QList<QWidget *> controls = win.form.clientArea()->findChildren<QWidget *>();
        for (QWidget *w : controls)
            before << w->geometry();
        const TForm1::ChannelPage &c = win.channel(page);
        fill(c.list, {QStringLiteral("раз"), QStringLiteral("два")});
        FindBar *bar = openFind(win.form);
        QVERIFY(bar);
        QCOMPARE(bar->parentWidget(), c.page);
        QVERIFY(c.page->rect().contains(bar->geometry()));
        for (QWidget *designed : {static_cast<QWidget *>(c.list), static_cast<QWidget *>(c.prompt),
                                  static_cast<QWidget *>(c.compose), static_cast<QWidget *>(c.send)})
            QVERIFY(!bar->geometry().intersects(designed->geometry()));
        typeText(bar->queryField(), QStringLiteral("два"));
        QCOMPARE(findWith(bar, Qt::Key_Return), 1);
        QTest::keyClick(bar->queryField(), Qt::Key_Escape);
        for (int i = 0; i < controls.size(); ++i)
            QCOMPARE(controls[i]->geometry(), before[i]);
        for (int other = 0; other < 3; ++other)
            QCOMPARE(win.form.findBar(other) != nullptr, other == page);
        QTest::qWait(50);
        QCOMPARE(win.server->received(), QByteArray());
    }
};

QTEST_MAIN(TestFind)
#include "test_find.moc"
