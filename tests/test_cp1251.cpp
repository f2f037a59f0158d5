/*
 * Checks the Windows-1251 conversion both ways and the case folding table: decoding and encoding
 * must undo each other for all 256 bytes, while a character the code page lacks encodes to a
 * question mark.
 */
#include "cp1251.h"
#include <QTest>

class TestCp1251 : public QObject {
    Q_OBJECT
private slots:
    void foldTableIsItsOwnInverse()
    {
        // Folding twice changes nothing, and only letters fold.
        const auto &fold = platform::fold1251Table();
        int changed = 0;
        for (int b = 0; b < 256; ++b) {
            QCOMPARE(fold[fold[size_t(b)]], fold[size_t(b)]);
            changed += fold[size_t(b)] != b;
        }
        // A folded pair adds one, since only one of its two cases moves: 26 Latin, 32 from А to Я,
        // and Ё, so 59.
        QCOMPARE(changed, 26 + 32 + 1);
    }

    void everyByteSurvivesARoundTrip()
    {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        const QString text = platform::decode1251(all);
        QCOMPARE(text.size(), 256);
        QCOMPARE(platform::encode1251(text), all);
    }

    void knownCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Cyrillic") << QString::fromUtf8("Петя") << QByteArray("\xCF\xE5\xF2\xFF");
        QTest::newRow("yo") << QString::fromUtf8("Ёё") << QByteArray("\xA8\xB8");
        QTest::newRow("euro and numero") << QString::fromUtf8("€№") << QByteArray("\x88\xB9");
        // The explicit length of 3 keeps the NUL and the b; without it the text would end at the
        // NUL.
        QTest::newRow("ASCII and NUL") << QString::fromLatin1("a\0b", 3) << QByteArray("a\0b", 3);
        // Byte 0x98 has no character, so it maps to U+0098 and back, which the full round trip
        // needs.
        QTest::newRow("unassigned 0x98") << QString(QChar(0x98)) << QByteArray("\x98");
    }
    void knownCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(platform::encode1251(text), bytes);
        QCOMPARE(platform::decode1251(bytes), text);
    }

    void unmappableBecomesQuestionMark_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("CJK") << QString::fromUtf8("a中b") << QByteArray("a?b");
        // The emoji is two UTF-16 units, a surrogate pair, yet must give one question mark.
        QTest::newRow("emoji is one character") << QString::fromUtf8("x😀y") << QByteArray("x?y");
        // Latin-1 has this letter at 0xE9, where Windows-1251 has й.
        QTest::newRow("Latin-1 letter") << QString::fromUtf8("é") << QByteArray("?");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
    }
    void unmappableBecomesQuestionMark()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(platform::encode1251(text), bytes);
    }
};

QTEST_APPLESS_MAIN(TestCp1251)
#include "test_cp1251.moc"
