#include "Unit1.h"
#include "dialogs.h"
#include "localserver.h"
#include "messagelist.h"
#include "rawlabel.h"
#include <QLabel>
#include "connectwindow.h"
#include "captionlog.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

class TestAlert : public QObject {
    Q_OBJECT
private slots:
    void startsQuietAndFirstFocusStops()
    {
        TForm1 form;
        QVERIFY(!form.Timer1->isActive());
        QVERIFY(!form.Timer2->isActive());
        CaptionLog log(&form);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::qWait(1300);
        QCOMPARE(form.windowTitle(), kIdle);
        QVERIFY(log.changes.isEmpty());
        QCOMPARE(form.Timer1->interval(), 1000);
        QCOMPARE(form.Timer2->interval(), 1000);
    }

    // One block: bright at once, dim a second later, bright again, every second.
    void blockStartsTheAlternation()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(connectWindow(form, server, dialogs));
        CaptionLog log(&form);
        server.send("#chat2x");
        QTRY_COMPARE(form.windowTitle(), kAlert);
        log.restart();
        QTest::qWait(3400);
        VERIFY_CAPTIONS(log, {{kConnected, 1000}, {kAlert, 2000}, {kConnected, 3000}});
    }

    // A block in the bright half leaves Timer1 on its current second.
    void blockInTheBrightHalf()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        QVERIFY(connectWindow(form, server, dialogs));
        server.send("#chat2x");
        QTRY_COMPARE(form.windowTitle(), kAlert);
        CaptionLog log(&form);
        QTest::qWait(500);
        server.send("#chat2y");
        QTRY_COMPARE(form.ListBox2->count(), 2);
        QTest::qWait(1100);
        VERIFY_CAPTIONS(log, {{kConnected, 1000}});
    }

    // A block in the dim half runs both timers; the caption follows whichever fires next.
    void blockInTheDimHalf()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        QVERIFY(connectWindow(form, server, dialogs));
        server.send("#chat2x");
        QTRY_COMPARE(form.windowTitle(), kAlert);
        CaptionLog log(&form);
        QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), kConnected, 2000); // dim half, Timer2 running
        QTest::qWait(500);
        server.send("#chat2y");
        QTRY_COMPARE(form.ListBox2->count(), 2);
        QVERIFY(form.Timer1->isActive() && form.Timer2->isActive());
        QTest::qWait(2200);
        // Timer2 fires at 2000 (alert again: no change), Timer1 at 2500 (dim), Timer2 at 3500.
        VERIFY_CAPTIONS(log, {{kConnected, 1000}, {kAlert, 1500}, {kConnected, 2500}, {kAlert, 3500}});
    }

    void backgroundClickStopsAndControlsDoNot()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(connectWindow(form, server, dialogs));
        server.send("#chat1x");
        QTRY_COMPARE(form.windowTitle(), kAlert);

        // Clicks on controls and labels, the tab strip, a page and a list leave the alert running.
        CaptionLog log(&form);
        for (QWidget *w : {static_cast<QWidget *>(form.Edit1), static_cast<QWidget *>(form.Label4),
                           static_cast<QWidget *>(form.Label6), static_cast<QWidget *>(form.PageControl1->tabBar()),
                           static_cast<QWidget *>(form.TabSheet2), static_cast<QWidget *>(form.ListBox2)})
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::mouseClick(form.clientArea(), Qt::RightButton, {}, bareBackground());
        QVERIFY(form.Timer1->isActive() || form.Timer2->isActive());
        QTest::qWait(2200);
        QVERIFY2(log.captions().contains(kConnected) && log.captions().contains(kAlert), qPrintable(log.describe()));

        // A left click on the bare background stops it and shows the connection state.
        QTest::mouseClick(form.clientArea(), Qt::LeftButton, {}, bareBackground());
        QCOMPARE(form.windowTitle(), kConnected);
        QVERIFY(!form.Timer1->isActive() && !form.Timer2->isActive());
        log.restart();
        QTest::qWait(1300);
        QVERIFY2(log.changes.isEmpty(), qPrintable(log.describe()));
    }

    // A disconnection shows the idle caption but does not stop the alert; a stop then shows idle.
    void disconnectionDoesNotStopAndStopShowsIdle()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        form.show();
        QVERIFY(connectWindow(form, server, dialogs));
        server.send("#chat1x");
        QTRY_COMPARE(form.windowTitle(), kAlert);
        CaptionLog log(&form);
        server.closePeer();
        QTRY_VERIFY(log.captions().contains(kIdle));
        QCOMPARE(int(ConnectedFlag), 0);
        const qsizetype idleAt = log.changes.size();
        QTRY_VERIFY_WITH_TIMEOUT(log.changes.size() > idleAt, 2500); // the ticks go on
        QVERIFY(form.windowTitle() != kIdle);
        QTest::mouseClick(form.clientArea(), Qt::LeftButton, {}, bareBackground());
        QCOMPARE(form.windowTitle(), kIdle);
    }

    // Coming back to the window does not stop the alert: only the very first focus does.
    void switchingBackDoesNotStop()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(connectWindow(form, server, dialogs));
        server.send("#chat1x");
        QTRY_COMPARE(form.windowTitle(), kAlert);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(form.Timer1->isActive() || form.Timer2->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), kConnected, 1500);
    }

    // Blocks that arrive while the nickname prompt is open leave the alert running after it.
    void alertStartedUnderThePromptGoesOn()
    {
        LocalServer server;
        Dialogs dialogs;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        dialogs.answers = {{QStringLiteral("a"), true, [&] {
            if (server.received() == "#online" && server.peer() && form.ListBox3->count() == 0)
                server.send("#chat3early");
            return form.ListBox3->count() == 1;
        }}};
        form.Edit2->setText(server.portText());
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(form.ListBox3->lineText(0), QStringLiteral("early"));
        QVERIFY(form.Timer1->isActive() || form.Timer2->isActive());
        CaptionLog log(&form);
        QTest::qWait(2200);
        QVERIFY2(log.captions().contains(kConnected) && log.captions().contains(kAlert), qPrintable(log.describe()));
    }
};

QTEST_MAIN(TestAlert)
#include "test_alert.moc"
