// Finding a query in a channel's history as bytes: matching through the code page's fold table,
// the walk over a store in slices of a budget, each match once and in order. No display.
#include "blocktext.h"
#include "cp1251.h"
#include "historysearch.h"
#include "linestore.h"

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <map>

using historysearch::Query;

namespace {

QByteArray cp(const QString &text) { return platform::encode1251(text); }

} // namespace

class TestHistorySearch : public QObject {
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
            if (s != special.end() && platform::fold1251(blocktext::upToNul(s->second)).contains("needle"))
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
            const QByteArray want = platform::fold1251(query);
            QList<qsizetype> expected;
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (platform::fold1251(blocktext::upToNul(lines[i])).contains(want))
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
};

QTEST_GUILESS_MAIN(TestHistorySearch)
#include "test_historysearch.moc"
