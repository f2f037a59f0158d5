// The one rule for a block's text as a person reads it, and the three places that show it: the
// raw label's tooltip, a line's tooltip and a notification's body.
#include "blocktext.h"
#include "messagelist.h"
#include "notifier.h"
#include "rawlabel.h"

#include <QTest>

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

    // Each place cuts at its own length by the same rule; a NUL right after the cut leaves nothing
    // out, so no "…".
    void everyReaderKeepsIt_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("back"); // the filling ends this many characters before the cut
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("cut");
        QTest::newRow("fits") << QByteArray("x") << 1 << QByteArray() << false;
        QTest::newRow("one over") << QByteArray("x") << 0 << QByteArray("y") << true;
        QTest::newRow("NUL right after the cut") << QByteArray("x") << 0 << QByteArray("\0y", 2) << false;
        QTest::newRow("NUL before the cut") << QByteArray("x") << 3 << QByteArray("\0yyyyyy", 7) << false;
        QTest::newRow("breaks") << QByteArray("a\r\nb\rc\nd") << 0 << QByteArray("e") << true;
    }
    void everyReaderKeepsIt()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, back);
        QFETCH(QByteArray, tail);
        QFETCH(bool, cut);
        auto block = [&](qsizetype most) { return head + QByteArray(most - head.size() - back, 'a') + tail; };
        const QChar ellipsis(0x2026);

        const QByteArray forBody = block(Notifier::kBodyChars);
        const QString body = Notifier::bodyText(forBody);
        QCOMPARE(body, blocktext::text(forBody, Notifier::kBodyChars));
        QCOMPARE(body.endsWith(ellipsis), cut);

        const QByteArray forTip = block(LineModel::kToolTipChars);
        const QString text = blocktext::text(forTip, LineModel::kToolTipChars);
        QCOMPARE(text.endsWith(ellipsis), cut);
        const qint64 at = 1700000000;
        QCOMPARE(LineModel::toolTipText(forTip, at),
                 LineModel::plainToolTip(LineModel::arrivalText(at) + QLatin1Char('\n') + text));
        RawLabel label;
        label.setBlock(platform::SharedBytes(forTip));
        QCOMPARE(label.toolTipText(), LineModel::plainToolTip(text));
    }
};

QTEST_MAIN(TestBlockText)
#include "test_blocktext.moc"
