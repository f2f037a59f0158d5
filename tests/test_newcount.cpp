// How many new lines, in correct Russian for every number: the cue, the tray and the
// notifications all say it this way.
#include "newcount.h"

#include <QTest>

// Each _data slot fills a table of counts and expected phrases, and Qt Test runs the slot of the
// matching name once per row, comparing whole strings.
class TestNewCount : public QObject {
    Q_OBJECT
private slots:
    void text_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // The last two digits decide: 21, 101 and 1001 take the singular ending, while 11, 111 and
        // 1011 do not, so testing the last digit alone would fail here. The last row is the
        // largest 32-bit int.
        const std::pair<int, const char *> rows[] = {
            {1, "1 новое"}, {2, "2 новых"}, {3, "3 новых"}, {4, "4 новых"}, {5, "5 новых"}, {11, "11 новых"},
            {12, "12 новых"}, {14, "14 новых"}, {20, "20 новых"}, {21, "21 новое"}, {22, "22 новых"},
            {101, "101 новое"}, {111, "111 новых"}, {121, "121 новое"}, {1001, "1001 новое"},
            {1011, "1011 новых"}, {2147483647, "2147483647 новых"},
        };
        // The phrase doubles as the row's name, so a failure shows which number went wrong.
        for (const auto &[count, text] : rows)
            QTest::newRow(text) << count << QString::fromUtf8(text);
    }
    void text()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(newcount::text(count), text);
    }
    void mentions_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // Three forms here: 22 and 122 go with 2, but 12 and 112 go with 5.
        const std::pair<int, const char *> rows[] = {
            {1, "1 упоминание"}, {2, "2 упоминания"}, {4, "4 упоминания"}, {5, "5 упоминаний"},
            {11, "11 упоминаний"}, {12, "12 упоминаний"}, {14, "14 упоминаний"}, {21, "21 упоминание"},
            {22, "22 упоминания"}, {25, "25 упоминаний"}, {111, "111 упоминаний"}, {112, "112 упоминаний"},
            {122, "122 упоминания"},
        };
        for (const auto &[count, text] : rows)
            QTest::newRow(text) << count << QString::fromUtf8(text);
    }
    void mentions()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(newcount::mentionsText(count), text);
    }
};

// Only strings are compared, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestNewCount)
#include "test_newcount.moc"
