// Seen and the read marker as their one owner keeps them, with the list's reports simulated: no
// list, no display.
#include "pagereading.h"

#include <QTest>

class TestPageReading : public QObject {
    Q_OBJECT
private slots:
    // A script of what happens to page 0 while its list shows `inView` rows of `rows`:
    //   "rows N" lines filed up to N, "view N" rows down to N in view, "shown" a paint,
    //   "leave" / "back" the user leaves the page and comes back, "above N" an earlier run's rows.
    void seenAndMarker_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("seen");
        QTest::addColumn<int>("marker");
        QTest::newRow("all in view while read") << QStringList{"rows 5", "view 5"} << 5 << -1;
        QTest::newRow("lines below what is in view") << QStringList{"rows 20", "view 10", "shown"} << 10 << -1;
        QTest::newRow("lines while away: the marker above the first")
            << QStringList{"rows 10", "view 10", "shown", "leave", "rows 15", "view 0", "back", "view 10"} << 10 << 10;
        QTest::newRow("nothing new while away: no marker")
            << QStringList{"rows 10", "view 10", "leave", "back"} << 10 << -1;
        QTest::newRow("nothing seen before leaving: no marker")
            << QStringList{"leave", "rows 5", "back", "view 0"} << 0 << -1;
        QTest::newRow("what was in view when leaving counts as seen")
            << QStringList{"rows 8", "view 8", "leave", "rows 12", "view 0", "back"} << 8 << 8;
        QTest::newRow("earlier rows above move seen and the marker")
            << QStringList{"rows 10", "view 10", "leave", "rows 12", "view 0", "back", "above 5", "rows 17"} << 15 << 15;
        QTest::newRow("the marker stays until the next leave")
            << QStringList{"rows 4", "view 4", "leave", "rows 6", "view 0", "back", "view 6", "shown", "rows 9"} << 6 << 4;
    }
    void seenAndMarker()
    {
        QFETCH(QStringList, script);
        QFETCH(int, seen);
        QFETCH(int, marker);
        PageReading reading;
        reading.setWindowActive(true);
        reading.setFrontPage(0);
        int rows = 0, inView = 0;
        reading.watchRows(0, [&] { return inView; }, [&] { return rows; });
        for (const QString &step : script) {
            const QString verb = step.section(QLatin1Char(' '), 0, 0);
            const int n = step.section(QLatin1Char(' '), 1).toInt();
            if (verb == QLatin1String("rows"))
                rows = n;
            else if (verb == QLatin1String("view"))
                inView = n;
            else if (verb == QLatin1String("shown"))
                reading.rowsShown(0);
            else if (verb == QLatin1String("leave"))
                reading.setFrontPage(1);
            else if (verb == QLatin1String("back"))
                reading.setFrontPage(0);
            else if (verb == QLatin1String("above"))
                reading.rowsAbove(0, n);
            else
                QFAIL(qPrintable(step));
        }
        QCOMPARE(reading.seenRows(0), seen);
        QCOMPARE(reading.unseenBelow(0), rows - seen);
        QCOMPARE(reading.markerRow(0), marker);
    }

    // A page whose list has gone counts nothing in view and keeps what it had seen.
    void aListThatIsGone()
    {
        PageReading reading;
        reading.setWindowActive(true);
        reading.setFrontPage(0);
        reading.watchRows(0, [] { return 7; }, [] { return 7; });
        reading.rowsShown(0);
        reading.watchRows(0, {}, {});
        reading.setFrontPage(1);
        reading.setFrontPage(0);
        QCOMPARE(reading.seenRows(0), 7);
        QCOMPARE(reading.markerRow(0), -1);
    }
};

QTEST_GUILESS_MAIN(TestPageReading)
#include "test_pagereading.moc"
