/*
 * Runs two tables of strings through the integer conversion. Each row of converts_data() gives a
 * text and the number that StrToInt() must return for it, and each row of rejects_data() gives a
 * text that parseInteger() and StrToInt() must both refuse. Qt Test pairs a _data() slot with the
 * slot of the same name and runs that slot once per row, so covering another input takes just a
 * new row.
 */
#include "apperror.h"
#include "strtoint.h"
#include <QTest>

class TestStrToInt : public QObject {
    Q_OBJECT
private slots:
    void converts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint32>("value");
        QTest::newRow("plain") << "777" << 777;
        QTest::newRow("leading zero") << "0777" << 777;
        QTest::newRow("leading spaces") << "   777" << 777;
        QTest::newRow("plus") << "+777" << 777;
        QTest::newRow("minus") << "-1" << -1;
        QTest::newRow("spaces then sign") << "  -12" << -12;
        QTest::newRow("dollar hex") << "$309" << 777;
        QTest::newRow("0x hex") << "0x309" << 777;
        QTest::newRow("x hex") << "x309" << 777;
        QTest::newRow("X hex") << "X309" << 777;
        QTest::newRow("0X hex") << "0X309" << 777;
        QTest::newRow("hex digits any case") << "$aBcD" << 0xABCD;
        QTest::newRow("signed hex") << "-$309" << -777;
        QTest::newRow("spaces before hex") << "  0x309" << 777;
        QTest::newRow("max decimal") << "2147483647" << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, so the plain literal
        // would have a wider type than the qint32 column.
        QTest::newRow("min decimal") << "-2147483648" << qint32(-2147483647 - 1);
        // Hex fills the 32 bits as a pattern, so 4294967295 comes back as -1, while decimal is
        // refused from 2147483648 up.
        QTest::newRow("hex all ones") << "$FFFFFFFF" << -1;
        QTest::newRow("hex sign bit") << "0x80000000" << qint32(-2147483647 - 1);
        QTest::newRow("hex leading zeros") << "$00000000309" << 777;
        QTest::newRow("zero") << "0" << 0;
        // 66313 is 65536 + 777, so a result cut to 16 bits would show up as 777.
        QTest::newRow("65536 above 777") << "66313" << 66313;
    }
    void converts()
    {
        QFETCH(QString, text);
        QFETCH(qint32, value);
        QCOMPARE(platform::StrToInt(text), value);
    }

    void rejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("only spaces") << "   ";
        QTest::newRow("trailing space") << "777 ";
        QTest::newRow("letter among digits") << "7a7";
        QTest::newRow("sign only") << "-";
        QTest::newRow("prefix only") << "$";
        QTest::newRow("0x only") << "0x";
        QTest::newRow("two signs") << "+-1";
        QTest::newRow("tab is not a space") << "\t777";
        QTest::newRow("decimal above max") << "2147483648";
        QTest::newRow("decimal below min") << "-2147483649";
        QTest::newRow("hex above 32 bits") << "$100000000";
        QTest::newRow("bad hex digit") << "$30G";
        QTest::newRow("decimal point") << "7.0";
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("٧٧٧");
    }
    void rejects()
    {
        QFETCH(QString, text);
        QVERIFY(!platform::parseInteger(text));
        try {
            platform::StrToInt(text);
            QFAIL("no error raised");
        } catch (const platform::AppError &e) {
            // The message quotes the text untrimmed, so "777 " must appear as '777 ' with its
            // space.
            QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }
};

QTEST_APPLESS_MAIN(TestStrToInt)
#include "test_strtoint.moc"
