#include "Unit1.h"
#include "messagelist.h"
#include "rawlabel.h"
#include "session.h"
#include "trayicon.h"
#include <QLabel>
#include "captionlog.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <poll.h>

namespace {
// Waits, handling no event, until the system holds a reset for the descriptor.
bool resetArrived(qintptr descriptor)
{
    pollfd p {int(descriptor), POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1 && (p.revents & (POLLIN | POLLERR | POLLHUP));
}
} // namespace

class TestAlert : public QObject {
    Q_OBJECT
private slots:
    void startsQuiet()
    {
        WindowFixture win(false);
        QVERIFY(!win.form.Timer1->isActive());
        QVERIFY(!win.form.Timer2->isActive());
        CaptionLog log(&win.form);
        win.form.show();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QTest::qWait(1300);
        QCOMPARE(win.form.windowTitle(), kIdle);
        QVERIFY(log.changes.isEmpty());
        QCOMPARE(win.form.Timer1->interval(), 1000);
        QCOMPARE(win.form.Timer2->interval(), 1000);
    }

    // A block that comes before the window was ever active starts the alert; the window's first
    // activation stops it and shows the connected caption. Later activations stop nothing.
    void firstActivationStopsAnAlertAlreadyRunning()
    {
        WindowFixture win(false);
        QVERIFY(win.connect());
        CaptionLog log(&win.form);
        win.server->send("#chat2early");
        QTRY_COMPARE(win.form.ListBox2->count(), 1);
        QCOMPARE(win.form.windowTitle(), kAlert);
        QTRY_COMPARE_WITH_TIMEOUT(win.form.windowTitle(), kConnected, 1500); // it alternates
        QTRY_COMPARE_WITH_TIMEOUT(win.form.windowTitle(), kAlert, 1500);

        win.form.show();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QCOMPARE(win.form.windowTitle(), kConnected);
        log.restart();
        QTest::qWait(1300);
        QVERIFY2(log.changes.isEmpty(), qPrintable(log.describe()));
        QCOMPARE(win.form.windowTitle(), kConnected);

        // Away and back again: an alert started meanwhile goes on.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        win.server->send("#chat2later");
        QTRY_COMPARE(win.form.ListBox2->count(), 2);
        QCOMPARE(win.form.windowTitle(), kAlert);
        win.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        log.restart();
        QTest::qWait(2200);
        QVERIFY2(log.captions().contains(kConnected) && log.captions().contains(kAlert), qPrintable(log.describe()));
    }

    // One block: bright at once, dim a second later, bright again, every second.
    void blockStartsTheAlternation()
    {
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QVERIFY(win.connect());
        CaptionLog log(&win.form);
        win.server->send("#chat2x");
        QTRY_COMPARE(win.form.windowTitle(), kAlert);
        log.restart();
        QTest::qWait(3400);
        VERIFY_CAPTIONS(log, {{kConnected, 1000}, {kAlert, 2000}, {kConnected, 3000}});
    }

    // A block in the bright half leaves Timer1 on its current second.
    void blockInTheBrightHalf()
    {
        WindowFixture win(false);
        QVERIFY(win.connect());
        win.server->send("#chat2x");
        QTRY_COMPARE(win.form.windowTitle(), kAlert);
        CaptionLog log(&win.form);
        QTest::qWait(500);
        win.server->send("#chat2y");
        QTRY_COMPARE(win.form.ListBox2->count(), 2);
        QTest::qWait(1100);
        VERIFY_CAPTIONS(log, {{kConnected, 1000}});
    }

    // A block in the dim half runs both timers; the caption follows whichever fires next.
    void blockInTheDimHalf()
    {
        WindowFixture win(false);
        QVERIFY(win.connect());
        win.server->send("#chat2x");
        QTRY_COMPARE(win.form.windowTitle(), kAlert);
        CaptionLog log(&win.form);
        QTRY_COMPARE_WITH_TIMEOUT(win.form.windowTitle(), kConnected, 2000); // dim half, Timer2 running
        QTest::qWait(500);
        win.server->send("#chat2y");
        QTRY_COMPARE(win.form.ListBox2->count(), 2);
        QVERIFY(win.form.Timer1->isActive() && win.form.Timer2->isActive());
        QTest::qWait(2200);
        // Timer2 fires at 2000 (alert again: no change), Timer1 at 2500 (dim), Timer2 at 3500.
        VERIFY_CAPTIONS(log, {{kConnected, 1000}, {kAlert, 1500}, {kConnected, 2500}, {kAlert, 3500}});
    }

    void backgroundClickStopsAndControlsDoNot()
    {
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QVERIFY(win.connect());
        win.server->send("#chat1x");
        QTRY_COMPARE(win.form.windowTitle(), kAlert);

        // Clicks on controls and labels, the tab strip, a page and a list leave the alert running.
        CaptionLog log(&win.form);
        for (QWidget *w : {static_cast<QWidget *>(win.form.Edit1), static_cast<QWidget *>(win.form.Label4),
                           static_cast<QWidget *>(win.form.Label6), static_cast<QWidget *>(win.form.PageControl1->tabBar()),
                           static_cast<QWidget *>(win.form.TabSheet2), static_cast<QWidget *>(win.form.ListBox2)})
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::mouseClick(win.form.clientArea(), Qt::RightButton, {}, bareBackground());
        QVERIFY(win.form.Timer1->isActive() || win.form.Timer2->isActive());
        QTest::qWait(2200);
        QVERIFY2(log.captions().contains(kConnected) && log.captions().contains(kAlert), qPrintable(log.describe()));

        // A left click on the bare background stops it and shows the connection state.
        QTest::mouseClick(win.form.clientArea(), Qt::LeftButton, {}, bareBackground());
        QCOMPARE(win.form.windowTitle(), kConnected);
        QVERIFY(!win.form.Timer1->isActive() && !win.form.Timer2->isActive());
        log.restart();
        QTest::qWait(1300);
        QVERIFY2(log.changes.isEmpty(), qPrintable(log.describe()));
    }

    // However the connection ends while an alert runs, the alert stops with it: the caption says
    // "Client" and keeps saying it, while the page's mark, the tray's count and the read marker
    // still show the line nobody has read. A stop afterwards shows the idle caption as well.
    void endingStopsTheAlert_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("server closes") << "close" << QStringList{};
        QTest::newRow("server resets") << "reset" << QStringList{QStringLiteral("Asynchronous socket error 104.")};
        QTest::newRow("a send fails") << "send" << QStringList{QStringLiteral("Asynchronous socket error 104.")};
    }
    void endingStopsTheAlert()
    {
        QFETCH(QString, ending);
        QFETCH(QStringList, boxes);
        WindowFixture win;
        QVERIFY(win.connect());
        win.form.activateWindow(); // the line on the page in front is seen
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        MessageList *list = win.form.ListBox2;
        QCOMPARE(win.form.PageControl1->currentIndex(), 1);
        win.server->send("#chat2seen");
        QTRY_COMPARE(list->count(), 1);
        list->viewport()->repaint(); // on the screen, seen before the reader goes away
        win.form.PageControl1->setCurrentIndex(0); // away from the page, then a line comes for it
        win.server->send("#chat2unread");
        QTRY_COMPARE(list->count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(win.form.windowTitle(), kConnected, 1500); // the alert runs
        QTRY_COMPARE(win.form.trayIcon()->unread(1), 1);

        CaptionLog log(&win.form);
        if (ending == QLatin1String("close")) {
            win.server->closePeer();
        } else {
            win.server->resetPeer();
            if (ending == QLatin1String("send")) {
                // The reset is in before any event is handled, so the send is what meets it.
                QVERIFY(resetArrived(win.form.session()->socket().descriptor()));
                win.form.Edit3->setText(QStringLiteral("after"));
                win.form.Button1->click();
            }
        }
        QTRY_COMPARE(win.dialogs.boxTexts(), boxes);
        QTRY_COMPARE(win.form.windowTitle(), kIdle);
        QCOMPARE(int(ConnectedFlag), 0);
        QVERIFY(!win.form.Timer1->isActive());
        QVERIFY(!win.form.Timer2->isActive());
        // A tick still due would come before a timer of the same interval started only now.
        QTimer later;
        later.setSingleShot(true);
        later.setTimerType(Qt::PreciseTimer);
        QSignalSpy passed(&later, &QTimer::timeout);
        later.start(win.form.Timer1->interval());
        QVERIFY(passed.wait(5000));
        QCOMPARE(win.form.windowTitle(), kIdle);
        QVERIFY2(log.captions().mid(log.captions().lastIndexOf(kIdle)).size() == 1, qPrintable(log.describe()));

        QTabBar *bar = win.form.PageControl1->tabBar();
        QVERIFY2(bar->tabTextColor(1).isValid(), "the page's tab is still marked for news");
        QCOMPARE(win.form.trayIcon()->unread(1), 1);
        QTRY_VERIFY(win.form.trayIcon()->toolTip().contains(QStringLiteral("Штабные задания: 1 новое")));
        // Back in the window (the desktop hands it back when the box closes), the page is read again.
        win.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        win.form.PageControl1->setCurrentIndex(1);
        QCOMPARE(list->readMarkerRow(), 1);

        QTest::mouseClick(win.form.clientArea(), Qt::LeftButton, {}, bareBackground());
        QCOMPARE(win.form.windowTitle(), kIdle);
    }

    // Coming back to the window does not stop the alert: only the very first focus does.
    void switchingBackDoesNotStop()
    {
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QVERIFY(win.connect());
        win.server->send("#chat1x");
        QTRY_COMPARE(win.form.windowTitle(), kAlert);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        win.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QVERIFY(win.form.Timer1->isActive() || win.form.Timer2->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(win.form.windowTitle(), kConnected, 1500);
    }

    // Blocks that arrive while the nickname prompt is open leave the alert running after it.
    void alertStartedUnderThePromptGoesOn()
    {
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        win.dialogs.answers = {{QStringLiteral("a"), true, [&] {
            if (win.server->received() == "#online" && win.server->peer() && win.form.ListBox3->count() == 0)
                win.server->send("#chat3early");
            return win.form.ListBox3->count() == 1;
        }}};
        win.form.Edit2->setText(win.server->portText());
        QTest::mouseClick(win.form.Button2, Qt::LeftButton);
        QCOMPARE(win.form.ListBox3->lineText(0), QStringLiteral("early"));
        QVERIFY(win.form.Timer1->isActive() || win.form.Timer2->isActive());
        CaptionLog log(&win.form);
        QTest::qWait(2200);
        QVERIFY2(log.captions().contains(kConnected) && log.captions().contains(kAlert), qPrintable(log.describe()));
    }
};

QTEST_MAIN(TestAlert)
#include "test_alert.moc"
