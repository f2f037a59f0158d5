// The one rule for a block's text as a person reads it, in its whole form and in the windowed
// forms that only look at what shows; each windowed form is always the same part of the whole.
#include "blocktext.h"

#include <QTest>
#include <climits>

class TestBlockText : public QObject {
    Q_OBJECT
private slots:
    void theRule_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("most"); // -1: the whole text
        QTest::addColumn<QString>("text");
        const QString cut = QString(QChar(0x2026));
        QTest::newRow("short") << QByteArray("abc") << 5 << "abc";
        QTest::newRow("exactly the most") << QByteArray("abcde") << 5 << "abcde";
        QTest::newRow("cut") << QByteArray("abcdefg") << 5 << "abcde" + cut;
        QTest::newRow("NUL before the cut") << QByteArray("ab\0cdefg", 8) << 5 << "ab";
        QTest::newRow("NUL right after the cut") << QByteArray("abcde\0fg", 8) << 5 << "abcde";
        QTest::newRow("NUL past the cut") << QByteArray("abcdefg\0h", 9) << 5 << "abcde" + cut;
        QTest::newRow("CR LF") << QByteArray("a\r\nb") << 5 << "a\nb";
        QTest::newRow("CR") << QByteArray("a\rb") << 5 << "a\nb";
        QTest::newRow("LF") << QByteArray("a\nb") << 5 << "a\nb";
        QTest::newRow("CR LF across the cut") << QByteArray("abcd\r\nx") << 5 << "abcd\n" + cut;
        QTest::newRow("whole, NUL") << QByteArray("a\r\n\0b", 5) << -1 << "a\n";
        QTest::newRow("whole, 1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << -1 << QStringLiteral("Привет");
    }
    void theRule()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, most);
        QFETCH(QString, text);
        QCOMPARE(most < 0 ? blocktext::text(bytes) : blocktext::text(bytes, most), text);
    }

    // Every case through the whole form and the windowed ones: a list row as far as it shows, the
    // raw label's first lines each as far as it shows, and the whole when everything fits.
    void windowedIsPartOfWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("fits"); // bytes of a line that show
        auto filler = [](char c, int n) { return QByteArray(n, c); };
        QTest::newRow("short") << QByteArray("abc") << 3 << 100;
        QTest::newRow("short, NUL") << QByteArray("ab\0c", 4) << 3 << 100;
        QTest::newRow("one long line") << filler('a', 500) << 3 << 100;
        QTest::newRow("one long line, all fits") << filler('a', 500) << 3 << INT_MAX;
        QTest::newRow("lines of each break") << filler('a', 70) + "\r\nb\rc\nd" + filler('e', 70) << 10 << 100;
        QTest::newRow("more lines than shown") << (filler('x', 30) + "\n").repeated(20) << 5 << 100;
        QTest::newRow("cut lines") << (filler('x', 300) + "\r\n").repeated(5) << 10 << 40;
        QTest::newRow("NUL in a shown part") << filler('a', 70) + "\nab" + QByteArray("\0", 1) + "cd\nef" << 10 << 100;
        QTest::newRow("NUL past what shows of a line") << filler('a', 200) + QByteArray("\0", 1) + "\nnext" << 10 << 50;
        QTest::newRow("NUL past what shows of the last line") << filler('a', 200) + QByteArray("\0", 1) + "\nnext" << 1 << 50;
        QTest::newRow("NUL in a line not shown") << (filler('x', 40) + "\n").repeated(4) + QByteArray("\0", 1) << 2 << 100;
        QTest::newRow("CR LF at the very end") << filler('a', 70) + "\r\n" << 10 << 100;
        QTest::newRow("1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\n").repeated(12) << 4 << 3;
    }
    void windowedIsPartOfWhole()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, lines);
        QFETCH(int, fits);
        const auto fit = [fits](QByteArrayView line) { return qMin<qsizetype>(line.size(), fits); };

        // A row: the whole line cut where it stops showing.
        QCOMPARE(blocktext::shownLineText(bytes, fit(bytes)), blocktext::lineText(bytes).left(fit(bytes)));
        QCOMPARE(blocktext::shownLineText(bytes, bytes.size()), blocktext::lineText(bytes));

        // The label: the whole text's first lines, each cut where it stops showing.
        const QString whole = blocktext::text(bytes);
        if (bytes.size() > 64) { // shorter blocks show whole, however narrow
            QStringList expected = whole.split(QLatin1Char('\n')).mid(0, lines);
            for (QString &line : expected)
                line = line.left(fits);
            QCOMPARE(blocktext::shownLines(bytes, lines, fit), expected.join(QLatin1Char('\n')));
        }
        const auto all = [](QByteArrayView line) { return line.size(); };
        QCOMPARE(blocktext::shownLines(bytes, INT_MAX, all), whole);

        // The cut form: the whole text's head.
        const QString head = blocktext::text(bytes, 50);
        QVERIFY(whole.startsWith(head.endsWith(QChar(0x2026)) ? head.chopped(1) : head));
    }
};

QTEST_APPLESS_MAIN(TestBlockText)
#include "test_blocktext.moc"
