// The one owner of "seen" and "unread": a line filed while the window is active or not, on the
// page in front or another, is counted unread, notified, its tab marked, counted by the list's cue
// and marked by its read marker by one set of rules.
#include "messagelist.h"
#include "notifier.h"
#include "pagereading.h"
#include "readingwatcher.h"

#include <QTabWidget>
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
        // The page came to the front while the user was elsewhere, as a notification's click shows
        // it before the desktop activates the window.
        QTest::addColumn<bool>("broughtToFront");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("notified");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<int>("cue"); // lines the list's cue counts until the user reads the page
        QTest::addColumn<bool>("marker"); // the read marker above the line once the user reads it
        QTest::newRow("active, in front") << true << true << false << 0 << false << false << 0 << false;
        QTest::newRow("active, behind") << true << false << false << 1 << false << true << 1 << true;
        QTest::newRow("elsewhere, in front") << false << true << false << 1 << true << false << 1 << true;
        QTest::newRow("elsewhere, brought to front") << false << true << true << 1 << true << false << 1 << true;
        QTest::newRow("elsewhere, behind") << false << false << false << 1 << true << true << 1 << true;
    }
    void aFiledLine()
    {
        QFETCH(bool, active);
        QFETCH(bool, inFront);
        QFETCH(bool, broughtToFront);
        QFETCH(int, unread);
        QFETCH(bool, notified);
        QFETCH(bool, marked);
        QFETCH(int, cue);
        QFETCH(bool, marker);
        // A window of three pages with a list each, watched as the program's window is.
        QWidget window;
        window.resize(320, 260);
        auto *tabs = new QTabWidget(&window);
        tabs->setGeometry(0, 0, 320, 260);
        std::array<MessageList *, chat::kChannelCount> lists {};
        for (MessageList *&list : lists) {
            auto *page = new QWidget;
            list = new MessageList(new LineModel(&window), page);
            list->setGeometry(0, 0, 300, 200);
            tabs->addTab(page, QStringLiteral("page"));
        }
        PageReading reading;
        watchReading(&window, tabs, &reading);
        for (int i = 0; i < chat::kChannelCount; ++i)
            lists[size_t(i)]->followReading(&reading, i);
        Notifier notifier(&window, &reading);
        auto sink = std::make_unique<CountingSink>();
        CountingSink *shown = sink.get();
        notifier.setSink(std::move(sink));
        notifier.setEnabled(true);
        const int page = 2;
        MessageList *list = lists[size_t(page)];
        QWidget elsewhere;
        elsewhere.resize(100, 100);
        auto activate = [](QWidget *w) {
            w->show();
            w->activateWindow();
            return QTest::qWaitForWindowActive(w);
        };

        // One line read before: on the page in front of the active window, painted.
        tabs->setCurrentIndex(page);
        QVERIFY(activate(&window));
        list->appendLine("read before");
        QTRY_COMPARE(list->count(), 1);
        list->viewport()->repaint();
        QCOMPARE(list->unseenBelow(), 0);

        if (broughtToFront)
            tabs->setCurrentIndex(0);
        else
            tabs->setCurrentIndex(inFront ? page : 0);
        if (!active)
            QVERIFY(activate(&elsewhere));
        if (broughtToFront)
            tabs->setCurrentIndex(page);
        QCOMPARE(reading.reads(page), active && inFront);
        list->appendLine("filed");
        reading.lineFiled(page);
        notifier.blockArrived(platform::SharedBytes(QByteArray("#chat3filed")), page);
        QTRY_COMPARE(list->count(), 2);
        list->viewport()->repaint(); // in view on the screen when the page is in front
        QCOMPARE(reading.unread(page), unread);
        QCOMPARE(shown->shown, notified ? 1 : 0);
        QCOMPARE(reading.marked(page), marked);
        QCOMPARE(list->unseenBelow(), cue);
        QCOMPARE(reading.unread(0) + reading.unread(1), 0);

        // Read at last: the page in front of the active window.
        tabs->setCurrentIndex(page);
        QVERIFY(activate(&window));
        QCOMPARE(reading.unread(page), 0);
        QVERIFY(!reading.marked(page));
        QCOMPARE(list->unseenBelow(), 0);
        QCOMPARE(list->readMarkerRow(), marker ? 1 : -1);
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
