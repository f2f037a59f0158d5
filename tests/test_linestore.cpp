// The line store keeps every line exactly as it came and when, whatever mix of shared read
// buffers and lines of its own, past the point where its index changes from growing to blocks.
#include "linestore.h"

#include <QTest>

class TestLineStore : public QObject {
    Q_OBJECT
private slots:
    void everyLineComesBackAsStored()
    {
        LineStore store;
        // Reads of a few lines each, every third line given as a copy instead: both kinds
        // interleave, as echoes do between received lines.
        constexpr int kLines = 300'000; // more than two of the index's blocks
        auto textOf = [](int i) { return "line " + QByteArray::number(i) + QByteArray(i % 7, 'x'); };
        int appended = 0;
        while (appended < kLines) {
            QByteArray read;
            QList<std::pair<qsizetype, qsizetype>> spans;
            for (int k = 0; k < 5 && appended + k < kLines; ++k) {
                const QByteArray line = textOf(appended + k);
                spans.append({read.size(), line.size()});
                read += line;
            }
            for (const auto &[offset, size] : spans) {
                const qint64 secs = 1'700'000'000 + appended / 1000;
                if (appended % 3 == 0)
                    store.append(QByteArrayView(read).sliced(offset, size), secs);
                else
                    store.append(platform::SharedBytes(read, offset, size), secs);
                ++appended;
            }
        }
        QCOMPARE(store.size(), kLines);
        for (int i = 0; i < kLines; ++i) {
            if (store.line(i) != textOf(i) || store.arrival(i) != 1'700'000'000 + i / 1000)
                QFAIL(qPrintable(QStringLiteral("line %1 came back as \"%2\" at %3")
                                     .arg(i).arg(QString::fromLatin1(store.line(i))).arg(store.arrival(i))));
        }
    }

    // Earlier lines put before stored ones: every line in its new place, a shared buffer still
    // shared, and appending goes on after the last.
    void earlierLinesGoFirst()
    {
        LineStore store;
        const QByteArray read("onetwo");
        store.append(platform::SharedBytes(read, 0, 3), 10);
        store.append(QByteArrayView("own"), 11);
        store.append(platform::SharedBytes(read, 3, 3), 12);
        const char *sharedAt = store.line(0).data();
        LineStore earlier;
        earlier.append(QByteArrayView("old a"), 1);
        earlier.append(QByteArray(100 * 1024, 'b'), 2); // a chunk of its own
        earlier.append(QByteArrayView(), 3);
        store.prepend(std::move(earlier));
        store.append(QByteArrayView("after"), 13);
        store.append(platform::SharedBytes(read, 0, 6), 14);
        const QList<QByteArray> lines {"old a", QByteArray(100 * 1024, 'b'), "", "one", "own", "two", "after", "onetwo"};
        QCOMPARE(store.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            QCOMPARE(store.line(i).toByteArray(), lines[i]);
            QCOMPARE(store.arrival(i), qint64(i < 3 ? i + 1 : i + 7));
        }
        QCOMPARE(store.line(3).data(), sharedAt);
        QCOMPARE(store.line(5).data(), sharedAt + 3);
    }

    void anEmptyLineIsKept()
    {
        LineStore store;
        store.append(platform::SharedBytes(QByteArray("ab"), 1, 0), 5);
        store.append(QByteArrayView(), 6);
        QCOMPARE(store.size(), 2);
        QVERIFY(store.line(0).isEmpty() && store.line(1).isEmpty());
        QCOMPARE(store.arrival(1), 6);
    }
};

QTEST_APPLESS_MAIN(TestLineStore)
#include "test_linestore.moc"
