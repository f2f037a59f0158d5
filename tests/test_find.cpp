// Find in a page's history: byte matching through the fold table, the order of matches, the
// bar's own texts and keys, and that finding neither freezes, moves a control nor sends a byte.
#include "Unit1.h"
#include "cp1251.h"
#include "findbar.h"
#include "historysearch.h"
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

using historysearch::Query;

namespace {

QByteArray cp(const QString &text) { return platform::encode1251(text); }

// What a line shows: its bytes up to its first NUL.
QByteArray shown(const QByteArray &line) { return line.indexOf('\0') < 0 ? line : line.first(line.indexOf('\0')); }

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
    void folding_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("found");
        QTest::newRow("Latin, other case") << "HeLLo" << "say hello there" << true;
        QTest::newRow("Cyrillic, other case") << "ПРИВЕТ" << "ну привет всем" << true;
        QTest::newRow("Cyrillic, whole alphabet") << "абвгдежзийклмнопрстуфхцчшщъыьэюя"
                                                  << "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ" << true;
        QTest::newRow("Ё and ё") << "ёлка" << "ЁЛКА" << true;
        QTest::newRow("ё is not е") << "елка" << "ёлка" << false;
        QTest::newRow("mixed scripts") << "ok, СБОР" << "всем OK, сбор в 18:30" << true;
        QTest::newRow("digits and signs as they are") << "18:30" << "сбор в 18.30" << false;
        QTest::newRow("no letter from another script") << "c" << "с" << false; // Latin c, Cyrillic с
        QTest::newRow("at the very end") << "конец" << "и вот КОНЕЦ" << true;
        QTest::newRow("longer than the line") << "длинный запрос" << "длинный" << false;
        QTest::newRow("a character the code page lacks") << QString::fromUtf16(u"\u4E2D") << "? и ?" << false;
        QTest::newRow("one the code page has, next to one it lacks") << QString::fromUtf16(u"а\u4E2D") << "а?" << false;
    }
    void folding()
    {
        QFETCH(QString, query);
        QFETCH(QString, line);
        QFETCH(bool, found);
        const Query q(query);
        // Long enough that the wide comparisons run, with the line at both ends of it.
        const QByteArray pad(40, 'x');
        for (const QByteArray &hay : {cp(line), pad + cp(line), cp(line) + pad, pad + cp(line) + pad}) {
            QCOMPARE(q.firstIn(hay) >= 0, found);
            QCOMPARE(q.lastIn(hay) >= 0, found);
        }
    }

    void foldTableIsItsOwnInverse()
    {
        // Folding twice changes nothing, and only letters fold.
        const auto &fold = historysearch::foldTable();
        int changed = 0;
        for (int b = 0; b < 256; ++b) {
            QCOMPARE(fold[fold[size_t(b)]], fold[size_t(b)]);
            changed += fold[size_t(b)] != b;
        }
        QCOMPARE(changed, 26 + 32 + 1);
    }

    void firstAndLastOfMany()
    {
        const Query q(QStringLiteral("ab"));
        const QByteArray hay = QByteArray(100, '-') + "AB" + QByteArray(50, '-') + "ab" + QByteArray(7, '-');
        QCOMPARE(q.firstIn(hay), 100);
        QCOMPARE(q.lastIn(hay), 152);
    }

    void walkSeesEachLineApart()
    {
        // Lines lie back to back in the store: a match across two of them, or after a NUL, is none.
        LineStore store;
        for (const QByteArrayView line : {QByteArrayView("ab"), QByteArrayView("cd"), QByteArrayView("x\0ab", 4),
                                          QByteArrayView("abcd")})
            store.append(line, 0);
        auto find = [&](const char *query, historysearch::Direction d) {
            historysearch::Step all;
            all.first = 0, all.last = store.size() - 1;
            return historysearch::walk(store, Query::fromBytes(query), all, d, 1 << 20).found;
        };
        QCOMPARE(find("bc", historysearch::Direction::Older), qsizetype(3));
        QCOMPARE(find("bc", historysearch::Direction::Newer), qsizetype(3));
        QCOMPARE(find("ab", historysearch::Direction::Older), qsizetype(3));
        QCOMPARE(find("ab", historysearch::Direction::Newer), qsizetype(0));
        QCOMPARE(find("dx", historysearch::Direction::Older), qsizetype(-1));
        QCOMPARE(find("cd", historysearch::Direction::Newer), qsizetype(1));
    }

    void walkAcrossIndexBlocks()
    {
        // Enough lines that the index spans several of its blocks, with a match near each end.
        LineStore store;
        const qsizetype rows = 300'000, early = 5, late = 290'000;
        for (qsizetype i = 0; i < rows; ++i)
            store.append(i == early || i == late ? QByteArrayView("xx NEEDLE") : QByteArrayView("xx hay"), 0);
        const Query q = Query::fromBytes("needle");
        auto walkAll = [&](qsizetype first, qsizetype last, historysearch::Direction d) {
            historysearch::Step step;
            step.first = first, step.last = last;
            do
                step = historysearch::walk(store, q, step, d, 64 * 1024);
            while (!step.done());
            return step.found;
        };
        QCOMPARE(walkAll(0, rows - 1, historysearch::Direction::Older), late);
        QCOMPARE(walkAll(0, late - 1, historysearch::Direction::Older), early);
        QCOMPARE(walkAll(early + 1, rows - 1, historysearch::Direction::Newer), late);
        QCOMPARE(walkAll(late + 1, rows - 1, historysearch::Direction::Newer), qsizetype(-1));
    }

    // Walks of any budget, each picking up where the last stopped (inside a run of lines, inside
    // a long line, at the index's block edges), find each matching row once, in order.
    void walkFindsEachMatchOnce_data()
    {
        QTest::addColumn<qint64>("budget");
        QTest::newRow("the least budget") << qint64(1);
        QTest::newRow("a few compares") << qint64(64);
        QTest::newRow("4 KB") << qint64(4096);
        QTest::newRow("the window's own") << qint64(512 * 1024);
    }
    void walkFindsEachMatchOnce()
    {
        QFETCH(qint64, budget);
        using historysearch::Direction;
        const qsizetype rows = 300'000;
        const QByteArray query = "NEEDLE";
        // Long lines full of near misses: every "neeeee" fits the query's first and last byte.
        auto longLine = [](qsizetype size, qsizetype at, const QByteArray &put) {
            QByteArray line;
            while (line.size() < size)
                line += "neeeee";
            line.truncate(size);
            line.replace(at, put.size(), put);
            return line;
        };
        const qsizetype m = query.size();
        std::map<qsizetype, QByteArray> special = {
            {7, "xx needle"},
            {131'071, "needle"}, // the last row of the index's first block, the first of the next
            {131'072, "needle xx"},
            {262'143, "x needle"},
            {262'144, "needlE"},
            // Across the edge of the stretch a walk looks through at once, from either end.
            {100'000, longLine(700'000, 256 * 1024 - 3, "needle")},
            {200'000, longLine(600'000, 600'000 - m + 1 - 256 * 1024 - 3, "nEEdle")},
            // Shown only up to a NUL; after it, no match.
            {250'000, longLine(400'000, 300'000, "needle").replace(1000, 1, QByteArray(1, '\0'))},
            // Split over two lines: no match.
            {280'000, "xx nee"},
            {280'001, "dle xx"},
        };
        QList<qsizetype> expected;
        LineStore store;
        for (qsizetype i = 0; i < rows; ++i) {
            const auto s = special.find(i);
            store.append(s == special.end() ? QByteArrayView("xx hay") : QByteArrayView(s->second), 0);
            if (s != special.end() && historysearch::folded(shown(s->second)).contains("needle"))
                expected << i;
        }
        QCOMPARE(expected, (QList<qsizetype> {7, 100'000, 131'071, 131'072, 200'000, 262'143, 262'144}));
        const Query q = Query::fromBytes(query);
        for (const Direction d : {Direction::Older, Direction::Newer}) {
            QList<qsizetype> found;
            historysearch::Step step;
            step.first = 0, step.last = rows - 1;
            qint64 walks = 0;
            while (!step.done() && walks < 100'000'000) {
                step = historysearch::walk(store, q, step, d, budget);
                ++walks;
                if (step.found >= 0) {
                    found << step.found;
                    // On from the row found, as the next F3 goes.
                    (d == Direction::Older ? step.last : step.first) = step.found + (d == Direction::Older ? -1 : 1);
                    step.found = -1;
                    step.within = -1;
                }
            }
            QList<qsizetype> want = expected;
            if (d == Direction::Older)
                std::reverse(want.begin(), want.end());
            QCOMPARE(found, want);
        }
    }

    // Against a plain search of each line on its own: lines of much alike text (where comparing at
    // each likely place would cost the query's length again and again), NULs, long and empty
    // lines, queries that match at many places or nearly do.
    void walkAgreesWithAPlainSearch_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<qint64>("budget");
        for (const quint32 seed : {1u, 2u})
            for (const qint64 budget : {qint64(64), qint64(10'000), qint64(512 * 1024)})
                QTest::addRow("lines %u, budget %lld", seed, qlonglong(budget)) << seed << budget;
    }
    void walkAgreesWithAPlainSearch()
    {
        QFETCH(quint32, seed);
        QFETCH(qint64, budget);
        QRandomGenerator random(seed);
        LineStore store;
        QList<QByteArray> lines;
        for (int i = 0; i < 2000; ++i) {
            // Mostly 'a' in either case, a 'b' now and then, rarely a NUL; now and then a long line.
            const qsizetype size = random.bounded(100) < 3 ? random.bounded(300'000) : random.bounded(3000);
            QByteArray line(size, 'a');
            for (qsizetype k = 0; k < size; ++k) {
                const quint32 r = random.bounded(10'000);
                line[k] = r < 2 ? '\0' : r < 30 ? 'b' : r < 5000 ? 'A' : 'a';
            }
            lines << line;
            store.append(line, 0);
        }
        for (const qsizetype size : {1, 7, 300, 2000, 5000, 20'000}) {
            QByteArray query(size, 'a');
            query[size - 1] = 'b'; // "aaa…ab": alike up to its end
            const QByteArray want = historysearch::folded(query);
            QList<qsizetype> expected;
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (historysearch::folded(shown(lines[i])).contains(want))
                    expected << i;
            for (const historysearch::Direction d : {historysearch::Direction::Older, historysearch::Direction::Newer}) {
                QList<qsizetype> found;
                historysearch::Step step;
                step.first = 0, step.last = store.size() - 1;
                while (!step.done()) {
                    step = historysearch::walk(store, Query::fromBytes(query), step, d, budget);
                    if (step.found >= 0) {
                        found << step.found;
                        (d == historysearch::Direction::Older ? step.last : step.first) =
                            step.found + (d == historysearch::Direction::Older ? -1 : 1);
                        step.found = -1;
                    }
                }
                if (d == historysearch::Direction::Older)
                    std::reverse(found.begin(), found.end());
                QVERIFY2(found == expected, qPrintable(QStringLiteral("query of %1: %2 rows found, %3 hold it")
                                                           .arg(size).arg(found.size()).arg(expected.size())));
            }
        }
    }

    // A query longer than every line is answered from the index alone; one longer than all lines
    // but one is looked for in that one only.
    void longerThanTheLines()
    {
        LineStore store;
        for (int i = 0; i < 200'000; ++i)
            store.append(i == 123 ? QByteArrayView("a line longer than the others, holding a query") : QByteArrayView("a query"), 0);
        for (const auto &[query, row] : {std::pair<QByteArray, qsizetype> {"a query!", -1}, {"g a qUERY", 123}}) {
            for (const historysearch::Direction d : {historysearch::Direction::Older, historysearch::Direction::Newer}) {
                historysearch::Step step;
                step.first = 0, step.last = store.size() - 1;
                while (!step.done())
                    step = historysearch::walk(store, Query::fromBytes(query), step, d, 4096);
                QCOMPARE(step.found, row);
            }
        }
    }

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
