// The one owner of "seen" and "unread": a line filed while the window is active or not, on the
// page in front or another, is counted unread, notified and its tab marked by one set of rules.
#include "notifier.h"
#include "pagereading.h"

#include <QTest>
#include <QWidget>

namespace {

struct CountingSink : NotificationSink {
    int shown = 0;
    void show(int, const QString &, const QString &, bool) override { ++shown; }
};

} // namespace

class TestReadingOwner : public QObject {
    Q_OBJECT
private slots:
    void aFiledLine_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("inFront");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("notified");
        QTest::addColumn<bool>("marked");
        QTest::newRow("active, in front") << true << true << 0 << false << false;
        QTest::newRow("active, behind") << true << false << 1 << false << true;
        QTest::newRow("elsewhere, in front") << false << true << 1 << true << false;
        QTest::newRow("elsewhere, behind") << false << false << 1 << true << true;
    }
    void aFiledLine()
    {
        QFETCH(bool, active);
        QFETCH(bool, inFront);
        QFETCH(int, unread);
        QFETCH(bool, notified);
        QFETCH(bool, marked);
        QWidget window;
        PageReading reading;
        Notifier notifier(&window, &reading);
        auto sink = std::make_unique<CountingSink>();
        CountingSink *shown = sink.get();
        notifier.setSink(std::move(sink));
        notifier.setEnabled(true);
        const int page = 2;
        reading.setFrontPage(inFront ? page : 0);
        reading.setWindowActive(active);

        reading.lineFiled(page);
        notifier.blockArrived(platform::SharedBytes(QByteArray("#chat3text")), page);
        QCOMPARE(reading.unread(page), unread);
        QCOMPARE(shown->shown, notified ? 1 : 0);
        QCOMPARE(reading.marked(page), marked);
        QCOMPARE(reading.unread(0) + reading.unread(1), 0);

        // Read at last: the page in front of the active window.
        reading.setFrontPage(page);
        reading.setWindowActive(true);
        QCOMPARE(reading.unread(page), 0);
        QVERIFY(!reading.marked(page));
    }

    // Bringing a page to the front of a window the user is not in clears its mark, not its count.
    void behindTheDesktopAPageInFrontStaysUnread()
    {
        PageReading reading;
        reading.setFrontPage(0);
        reading.lineFiled(1);
        reading.setFrontPage(1);
        QCOMPARE(reading.unread(1), 1);
        QVERIFY(!reading.marked(1));
        reading.setWindowActive(true);
        QCOMPARE(reading.unread(1), 0);
    }
};

QTEST_MAIN(TestReadingOwner)
#include "test_reading_owner.moc"
