// The three places that show a block's text by its one rule: the raw label's tooltip, a line's
// tooltip and a notification's body.
#include "blocktext.h"
#include "messagelist.h"
#include "notifier.h"
#include "rawlabel.h"

#include <QTest>

class TestBlockTextReaders : public QObject {
    Q_OBJECT
private slots:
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

QTEST_MAIN(TestBlockTextReaders)
#include "test_blocktext_readers.moc"
