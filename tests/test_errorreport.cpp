/*
 * Follows an error from the handler that throws it to the message box the user reads. Two table
 * tests check the pure text steps, the program's title and the closing full stop. The others throw
 * inside platform::guarded from the event loop and read what Dialogs recorded of the box. Expected
 * box texts are built with withFullStop, so a fault there shows up in its own table first.
 */
#include "dialogs.h"
#include "errorreport.h"
#include "handlerguard.h"
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {
// Shows a handler's error the way the program does and returns the box's text.
QString shownInBox(const QString &message)
{
    platform::useErrorReport();
    // Made before the throw is queued and fresh on each call, so boxes[0] can only belong to this
    // message.
    Dialogs dialogs;
    // The zero timer delays the throw until qWaitFor runs the event loop, so it happens inside an
    // event as a real handler's would. Capturing message by reference is sound because that wait
    // comes before the return.
    QTimer::singleShot(0, [&] { platform::guarded([&] { throw platform::AppError(message); }); });
    if (!QTest::qWaitFor([&] { return !dialogs.boxes.isEmpty(); }, 20000))
        return QStringLiteral("(no box)");
    return dialogs.boxes[0].text;
}

// Digits that never repeat their pattern, so a cut shows where it was made.
QString countingDigits(qsizetype n)
{
    QString out;
    for (int i = 1; out.size() < n; ++i)
        out += QString::number(i);
    // The loop appends whole numbers and can overshoot: for n = 10 it stops at "12345678910", 11
    // characters, which is cut to "1234567891".
    out.truncate(n);
    return out;
}

const QString kNotInteger = QStringLiteral("'%1' is not a valid integer value");
} // namespace

class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void title_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/tagchat" << "tagchat";
        QTest::newRow("extension") << "/c/x/../Tagchat.exe" << "Tagchat";
        // The directory is dropped before the name is cut, so only dots in the last path component
        // count: "My.Chat.Client.exe" gives "My", while the dot in "a.b" two rows down has no
        // effect.
        QTest::newRow("cut at first dot") << "/opt/My.Chat.Client.exe" << "My";
        QTest::newRow("rest lower case") << "/bin/CLIENT" << "Client";
        QTest::newRow("dot in directory") << "/home/a.b/PROJECT1.EXE" << "Project1";
        QTest::newRow("first character kept") << "/bin/tAGCHAT" << "tagchat";
    }
    void title()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(platform::applicationTitleFor(path), title);
    }

    // A full stop is added only after a letter or digit; text ending in a quote, bracket or full
    // stop, and empty text, stays as it is. The Cyrillic row rules out a test for ASCII letters
    // alone.
    void fullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "No address specified" << "No address specified.";
        QTest::newRow("digit") << "Asynchronous socket error 111" << "Asynchronous socket error 111.";
        QTest::newRow("integer error") << "'x' is not a valid integer value" << "'x' is not a valid integer value.";
        QTest::newRow("quote") << "bad 'x'" << "bad 'x'";
        QTest::newRow("apostrophe") << "on API 'send'" << "on API 'send'";
        QTest::newRow("already a full stop") << "Done." << "Done.";
        QTest::newRow("closing bracket") << "(x)" << "(x)";
        QTest::newRow("Cyrillic letter") << QString::fromUtf8("Ошибка") << QString::fromUtf8("Ошибка.");
        QTest::newRow("empty") << "" << "";
    }
    void fullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(platform::withFullStop(message), shown);
    }

    // A handler's error becomes a modal stop box titled after the program, and the event loop
    // keeps delivering other events while the box is open.
    void handlerErrorIsShownInAModalBox()
    {
        platform::useErrorReport();
        Dialogs dialogs;
        int ticksWhileOpen = 0;
        QTimer ticker;
        // Counts only ticks delivered while a modal widget is up, so a box that stalled the event
        // loop would leave the count at zero.
        connect(&ticker, &QTimer::timeout, [&] { if (QApplication::activeModalWidget()) ++ticksWhileOpen; });
        ticker.start(1);
        // Let the box stay open a little before it is answered.
        QTimer::singleShot(0, [] { platform::guarded([] { throw platform::AppError("No address specified"); }); });
        QTRY_COMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("test_errorreport"));
        QCOMPARE(dialogs.boxes[0].text, QStringLiteral("No address specified."));
        QVERIFY(dialogs.boxes[0].stopIcon);
        QVERIFY(ticksWhileOpen > 0);
    }

    // On the 800 x 600 test screen these fit: they are shown exactly.
    void textThatFitsIsShownWhole_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("short") << "No address specified";
        QTest::newRow("integer error, 300 digits") << kNotInteger.arg(countingDigits(300));
        // Trimming removes the last space, so the text ends in a letter and gains its full stop.
        QTest::newRow("words over several lines") << QString("word ").repeated(300).trimmed();
        QTest::newRow("a few lines") << QString("line\n").repeated(5) + "end";
    }
    void textThatFitsIsShownWhole()
    {
        QFETCH(QString, message);
        QCOMPARE(shownInBox(message), platform::withFullStop(message));
    }

    // Too much for the screen: the start and the end, "…" between, and what is shown fits.
    void textTooLongForTheScreenShowsItsStartAndEnd_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("a million digits") << kNotInteger.arg(countingDigits(1000000));
        QTest::newRow("100,000 characters of words") << QString("word ").repeated(20000) + "last";
        QTest::newRow("two thousand lines") << QString("line\n").repeated(2000) + "end";
        // The emoji takes two UTF-16 units, so a cut by plain length could split it.
        QTest::newRow("wide characters") << kNotInteger.arg(QString::fromUtf8("中😀").repeated(100000));
    }
    void textTooLongForTheScreenShowsItsStartAndEnd()
    {
        QFETCH(QString, message);
        const QString full = platform::withFullStop(message);
        const QString shown = shownInBox(message);
        QCOMPARE(shown.count(QChar(0x2026)), 1);
        const QString head = shown.section(QChar(0x2026), 0, 0), tail = shown.section(QChar(0x2026), 1);
        // The minimum length keeps an empty head from passing startsWith, and also makes
        // head.back() valid below.
        QVERIFY2(full.startsWith(head) && head.size() >= 10, qPrintable(head));
        QVERIFY2(full.endsWith(tail) && tail.size() >= 10, qPrintable(tail));
        QVERIFY(!head.back().isHighSurrogate() && !tail.front().isLowSurrogate());
        QVERIFY(shown.size() < 1000);
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        // Fitting the shown text a second time must change nothing, which proves it already fits.
        QCOMPARE(platform::fittedToScreen(shown, QMessageBox().font(), screen), shown);
    }

    // A field's text in the integer error keeps its quotes and the words after it.
    void integerErrorKeepsItsWordsAroundTheCut()
    {
        const QString digits = countingDigits(1000000);
        const QString shown = shownInBox(kNotInteger.arg(digits));
        QVERIFY2(shown.startsWith("'" + digits.left(10)), qPrintable(shown));
        // The million digits stop one digit into 185185, so the tail must hold "1831851841" before
        // the closing quote.
        QVERIFY2(shown.endsWith(digits.right(10) + "' is not a valid integer value."), qPrintable(shown));
    }
};

QTEST_MAIN(TestErrorReport)
#include "test_errorreport.moc"
