#include "dialogs.h"
#include "errorreport.h"
#include "handlerguard.h"
#include <QApplication>
#include <QTest>
#include <QTimer>

class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void title_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/tagchat" << "tagchat";
        QTest::newRow("extension") << "/c/x/../Tagchat.exe" << "Tagchat";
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
};

QTEST_MAIN(TestErrorReport)
#include "test_errorreport.moc"
