// The message list as a view: it lays out its rows itself, so the keys, the mouse and a screen
// reader must find each row where it is painted, however many lines have come in.
#include "listtooltip.h"
#include "messagelist.h"
#include "pagereading.h"
#include "tabmarks.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QListView>
#include <QMetaProperty>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

namespace {

constexpr int kLines = 40;
constexpr int kVisible = 17; // whole rows in the designed 265 x 225 list

// A list the size it has on a page, shown, focused, with kLines lines.
struct ShownList {
    LineModel lines;
    MessageList list {&lines};
    ShownList()
    {
        list.resize(265, 225);
        list.show();
        list.activateWindow();
        for (int i = 0; i < kLines; ++i)
            list.appendLine("line " + QByteArray::number(i));
    }
    // The scroll range follows the appends within a moment.
    bool settled() const
    {
        return QTest::qWaitFor([&] { return list.verticalScrollBar()->maximum() == kLines - kVisible; })
               && QTest::qWaitForWindowActive(const_cast<MessageList *>(&list));
    }
    QModelIndex index(int row) const { return list.model()->index(row, 0); }
    QPoint centre(int row) const { return list.visualRect(index(row)).center(); }
    // Which row the user sees at a point of the list's viewport: where the first row is drawn
    // and the fixed row height.
    int rowSeenAt(QPoint p) const { return list.verticalScrollBar()->value() + p.y() / MessageList::kItemHeight; }
};

QList<int> selectedRows(const MessageList &list)
{
    QList<int> rows;
    for (const QModelIndex &i : list.selectionModel()->selectedIndexes())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

class TestMessageList : public QObject {
    Q_OBJECT
private slots:
    // What a screen reader hears of a line is the whole of it, as copying gives it, however little
    // of it the row can show; up to a NUL, and the code page's letters as letters.
    void aLineIsReadWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("heard");
        QTest::newRow("short") << QByteArray("hi") << QStringLiteral("hi");
        QTest::newRow("wider than the row") << QByteArray(3000, 'w') << QString(3000, QLatin1Char('w'));
        QTest::newRow("NUL") << QByteArray("ab\0cd", 5) << QStringLiteral("ab");
        QTest::newRow("1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << QStringLiteral("Привет");
        QTest::newRow("markup is text") << QByteArray("<b>x</b>") << QStringLiteral("<b>x</b>");
    }
    void aLineIsReadWhole()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, heard);
        LineModel lines;
        MessageList list(&lines);
        list.resize(265, 225);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.appendLine(bytes);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&list);
        QVERIFY(face);
        QTRY_COMPARE(face->childCount(), 1);
        QAccessibleInterface *line = face->child(0);
        QVERIFY(line);
        QCOMPARE(line->text(QAccessible::Name), heard);
        QCOMPARE(list.lineText(0), heard);
    }

    // Lines of an earlier run that come after this run's: above them, read already, and what the
    // user looks at, has selected and has not seen yet stays as it was.
    void earlierLinesComeAboveAsRead()
    {
        ShownList shown;
        QVERIFY(shown.settled());
        MessageList &list = shown.list;
        list.setCurrentIndex(shown.index(12));
        list.verticalScrollBar()->setValue(10);
        const int unseen = list.unseenBelow(); // below the rows in view
        QVERIFY(unseen > 0);
        std::vector<EarlierLine> earlier;
        for (int i = 0; i < 30; ++i)
            earlier.push_back({"earlier " + QByteArray::number(i), 1'700'000'000 + i});
        list.showEarlier(earlier);
        QCOMPARE(list.count(), kLines + 31);
        QCOMPARE(list.lineText(0), QStringLiteral("earlier 0"));
        QVERIFY(list.lineModel()->isSeparator(30));
        QCOMPARE(list.lineText(31), QStringLiteral("line 0"));
        QCOMPARE(list.currentIndex().row(), 12 + 31);
        QCOMPARE(selectedRows(list), QList<int>{12 + 31});
        QCOMPARE(list.verticalScrollBar()->value(), 10 + 31);
        QCOMPARE(list.unseenBelow(), unseen);
    }

    // A connection row is a row of the list but no line of the conversation: shown in the
    // disabled-text colour, never copied, not counted by the cue; one of earlier lines coming
    // later stays where it was among this run's.
    void connectionRowsAreNoLines()
    {
        ShownList shown;
        QVERIFY(shown.settled());
        MessageList &list = shown.list;
        QFont font = list.font();
        font.setStyleStrategy(QFont::NoAntialias); // each pixel in the pen's colour or none
        list.setFont(font);
        list.verticalScrollBar()->setValue(0);
        const int unseen = list.unseenBelow();
        list.appendConnectionRow(QStringLiteral("— связь прервалась 12:30:05 —"));
        list.appendLine("after");
        QCOMPARE(list.count(), kLines + 2);
        QCOMPARE(list.model()->index(kLines, 0).data().toString(), QStringLiteral("— связь прервалась 12:30:05 —"));
        QVERIFY(list.lineModel()->isConnectionRow(kLines));
        QCOMPARE(list.unseenBelow(), unseen + 1); // the line, not the row
        list.selectAll();
        const QStringList copied = list.selectedText().split(QLatin1Char('\n'));
        QCOMPARE(copied.size(), kLines + 1);
        QCOMPARE(copied.last(), QStringLiteral("after"));
        list.showEarlier({{"earlier", 1'700'000'000}});
        QVERIFY(list.lineModel()->isConnectionRow(kLines + 2));
        QVERIFY(!list.lineModel()->isConnectionRow(kLines));
        QCOMPARE(list.lineModel()->connectionRowsFrom(0), 1);
        // Drawn in the disabled-text colour, as the separator is.
        list.clearSelection();
        list.scrollToNewest();
        QTRY_VERIFY(list.visualRect(shown.index(kLines + 2)).bottom() < list.viewport()->height());
        const QImage shot = list.viewport()->grab().toImage();
        const QRect row = list.visualRect(shown.index(kLines + 2));
        // (made dark enough to read on the list's background)
        const QColor dim = readableOn(list.palette().color(QPalette::Disabled, QPalette::Text), list.palette().color(QPalette::Base));
        bool found = false;
        for (int x = row.left(); x <= row.right() && !found; ++x)
            for (int y = row.top(); y <= row.bottom() && !found; ++y)
                found = QColor(shot.pixel(x, y)) == dim;
        QVERIFY(found);
    }

    // Away from the list with all seen; earlier lines come, then a new one: the marker stands
    // above the new line, not where the row count stood before.
    void earlierLinesMoveTheMarkerDown()
    {
        ShownList shown;
        QVERIFY(shown.settled());
        MessageList &list = shown.list;
        PageReading reading;
        reading.setWindowActive(true);
        reading.setFrontPage(0);
        list.followReading(&reading, 0);
        list.goToNewest();
        list.repaint(); // painted: all of it seen
        QCOMPARE(list.unseenBelow(), 0);
        reading.setFrontPage(1); // away
        std::vector<EarlierLine> earlier;
        for (int i = 0; i < 30; ++i)
            earlier.push_back({"earlier " + QByteArray::number(i), 1'700'000'000 + i});
        list.showEarlier(earlier);
        list.appendLine("new");
        reading.setFrontPage(0); // back
        QCOMPARE(list.readMarkerRow(), kLines + 31);
        QCOMPARE(list.lineText(kLines + 31), QStringLiteral("new"));
    }

    // Into a list nobody has moved yet: the newest of them in view, down to the separator, and
    // nothing counted as new.
    void earlierLinesIntoAnEmptyList()
    {
        LineModel lines;
        MessageList list(&lines);
        list.resize(265, 225);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        std::vector<EarlierLine> earlier;
        for (int i = 0; i < 30; ++i)
            earlier.push_back({"earlier " + QByteArray::number(i), 1'700'000'000 + i});
        list.showEarlier(earlier);
        QCOMPARE(list.count(), 31);
        QCOMPARE(list.verticalScrollBar()->value(), 31 - kVisible);
        QCOMPARE(list.unseenBelow(), 0);
        QCOMPARE(list.readMarkerRow(), -1);
        list.appendLine("new");
        QTRY_COMPARE(list.unseenBelow(), 1);
    }

    // Following new lines, a list the user scrolls up before the range has caught up with the
    // lines that just came stays where the user took it.
    void scrolledUpBeforeTheRangeCaughtUp()
    {
        ShownList shown;
        MessageList &list = shown.list;
        list.setFollowNewLines(true);
        QVERIFY(shown.settled());
        QScrollBar *bar = list.verticalScrollBar();
        bar->setValue(bar->maximum());
        for (int i = 0; i < 3; ++i)
            list.appendLine("new " + QByteArray::number(i));
        // The rows announced, and no timer run: the range still lags behind them.
        QCoreApplication::sendPostedEvents(list.lineModel(), QEvent::MetaCall);
        QCOMPARE(list.model()->rowCount(), kLines + 3);
        QCOMPARE(bar->maximum(), kLines - kVisible);
        bar->setValue(3);
        QTRY_COMPARE(bar->maximum(), kLines + 3 - kVisible);
        QCOMPARE(bar->value(), 3);
        list.appendLine("one more"); // the newest is out of view: still no scrolling
        QTRY_COMPARE(bar->maximum(), kLines + 4 - kVisible);
        QCOMPARE(bar->value(), 3);
    }

    // A stock list view's layout settings would be taken and then ignored: the rows are laid out
    // by arithmetic alone, and none of that layout is there to be set or to go stale.
    void offersNoLayoutItDoesNotDo()
    {
        LineModel lines;
        MessageList list(&lines);
        list.appendLine("a");
        const QMetaObject &stock = QListView::staticMetaObject;
        for (int i = stock.propertyOffset(); i < stock.propertyCount(); ++i) {
            const char *name = stock.property(i).name();
            QVERIFY2(list.metaObject()->indexOfProperty(name) < 0, name);
        }
        QVERIFY(!list.setProperty("spacing", 6)); // becomes a dynamic property, touching nothing
        QCOMPARE(list.visualRect(list.model()->index(0, 0)).height(), MessageList::kItemHeight);
    }

    // The keys move the current line, and the list scrolls just enough to show it.
    void keysMoveTheCurrentLine_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("to");
        QTest::newRow("down") << 3 << int(Qt::Key_Down) << 4;
        QTest::newRow("up at the top") << 0 << int(Qt::Key_Up) << 0;
        QTest::newRow("down past the page") << kVisible - 1 << int(Qt::Key_Down) << kVisible;
        QTest::newRow("down at the bottom") << kLines - 1 << int(Qt::Key_Down) << kLines - 1;
        QTest::newRow("page down") << 0 << int(Qt::Key_PageDown) << kVisible - 1;
        QTest::newRow("page down near the end") << kLines - 5 << int(Qt::Key_PageDown) << kLines - 1;
        QTest::newRow("page up") << 30 << int(Qt::Key_PageUp) << 30 - (kVisible - 1);
        QTest::newRow("end") << 0 << int(Qt::Key_End) << kLines - 1;
        QTest::newRow("home") << kLines - 1 << int(Qt::Key_Home) << 0;
    }
    void keysMoveTheCurrentLine()
    {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, to);
        ShownList s;
        QVERIFY(s.settled());
        s.list.setCurrentIndex(s.index(from));
        QTest::keyClick(&s.list, Qt::Key(key));
        QCOMPARE(s.list.currentIndex().row(), to);
        QCOMPARE(selectedRows(s.list), QList<int>{to});
        const QRect shown = s.list.visualRect(s.list.currentIndex());
        QVERIFY2(s.list.viewport()->rect().contains(shown), qPrintable(QString::number(shown.top())));
        QCOMPARE(s.rowSeenAt(shown.center()), to);
    }

    // Dragging over lines selects the lines under the mouse, from the pressed one on, also after
    // the list was scrolled.
    void dragSelectsTheLinesUnderTheMouse_data()
    {
        QTest::addColumn<int>("scrolled");
        QTest::newRow("at the top") << 0;
        QTest::newRow("scrolled") << 20;
    }
    void dragSelectsTheLinesUnderTheMouse()
    {
        QFETCH(int, scrolled);
        ShownList s;
        QVERIFY(s.settled());
        s.list.verticalScrollBar()->setValue(scrolled);
        const QPoint from(20, 1 * MessageList::kItemHeight + 6), to(40, 4 * MessageList::kItemHeight + 6);
        QTest::mousePress(s.list.viewport(), Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, to, s.list.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(s.list.viewport(), &move);
        QTest::mouseRelease(s.list.viewport(), Qt::LeftButton, {}, to);
        QCOMPARE(selectedRows(s.list), (QList<int>{scrolled + 1, scrolled + 2, scrolled + 3, scrolled + 4}));
        QCOMPARE(s.list.currentIndex().row(), s.rowSeenAt(to));
    }

    // A screen reader finds each line where it is drawn, knows which are selected, which is
    // current and which are scrolled away, and can select lines itself.
    void screenReaderFindsTheLinesWhereTheyAre()
    {
        QAccessible::setActive(true);
        ShownList s;
        QVERIFY(s.settled());
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&s.list);
        QCOMPARE(face->role(), QAccessible::List);
        QCOMPARE(face->childCount(), kLines);
        s.list.setCurrentIndex(s.index(25)); // scrolls: rows 9 to 25 are shown
        const int top = s.list.verticalScrollBar()->value();
        QCOMPARE(top, 25 - kVisible + 1);
        s.list.appendLine("one more"); // lines coming in move nothing
        QCOMPARE(face->childCount(), kLines + 1);
        for (int row = 0; row <= kLines; ++row) {
            QAccessibleInterface *line = face->child(row);
            QVERIFY(line);
            QCOMPARE(line->role(), QAccessible::ListItem);
            QCOMPARE(face->indexOfChild(line), row);
            QCOMPARE(line->text(QAccessible::Name), s.list.lineText(row));
            const int lastSeen = top + (s.list.viewport()->height() - 1) / MessageList::kItemHeight; // maybe in part
            const bool shown = row >= top && row <= lastSeen;
            QVERIFY2(bool(line->state().invisible) == !shown, qPrintable(QString::number(row)));
            QCOMPARE(bool(line->state().focused), row == 25);
            QCOMPARE(bool(line->state().selected), row == 25);
            if (!shown)
                continue;
            const QPoint centre = s.list.viewport()->mapToGlobal(s.centre(row));
            QVERIFY(line->rect().contains(centre));
            QCOMPARE(line->rect().height(), MessageList::kItemHeight);
            QCOMPARE(face->childAt(centre.x(), centre.y()), line);
            QCOMPARE(s.rowSeenAt(s.centre(row)), row);
        }
        QCOMPARE(face->focusChild(), face->child(25));

        QAccessibleTableInterface *table = face->tableInterface();
        QVERIFY(table);
        QVERIFY(table->selectRow(3));
        QCOMPARE(selectedRows(s.list), (QList<int>{3, 25}));
        QList<int> told = table->selectedRows(); // in no particular order
        std::sort(told.begin(), told.end());
        QCOMPARE(told, (QList<int>{3, 25}));
        QVERIFY(table->unselectRow(25));
        QCOMPARE(selectedRows(s.list), QList<int>{3});
        face->child(7)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(selectedRows(s.list), (QList<int>{3, 7}));
        QCOMPARE(table->selectedCellCount(), 2);
    }

    void toolTipSaysWhenTheLineArrived_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("format");
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime today(now.date(), QTime(0, 0, 7));
        QTest::newRow("today: the time to the second") << today << "HH:mm:ss";
        QTest::newRow("an earlier day: with the date") << today.addDays(-1).addSecs(3600) << "dd.MM.yyyy HH:mm:ss";
        QTest::newRow("a year ago") << today.addYears(-1) << "dd.MM.yyyy HH:mm:ss";
    }
    void toolTipSaysWhenTheLineArrived()
    {
        QFETCH(QDateTime, at);
        QFETCH(QString, format);
        LineModel lines;
        MessageList list(&lines);
        list.resize(265, 225);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.lineModel()->appendLine("hello", at.toSecsSinceEpoch());
        QCOMPARE(shownText(hover(&list, 0)), at.toString(format) + "\nhello");
    }

    // Past what a tooltip can hold, the rest is marked as left out; copying still takes it all.
    void hugeLineToolTipIsCut()
    {
        LineModel lines;
        MessageList list(&lines);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QByteArray huge = QByteArray("0123456789 ").repeated(100000);
        list.appendLine(huge);
        const QString shown = shownText(hover(&list, 0));
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QCOMPARE(shown.section('\n', 1).chopped(1), QString::fromLatin1(huge.first(LineModel::kToolTipChars)));
        QLabel *label = tipLabel();
        QVERIFY(label);
        QVERIFY(label->screen()->geometry().contains(label->geometry()));
        list.selectAll();
        list.copySelection();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(huge));
    }

    void copyAllAndNothing()
    {
        LineModel lines;
        MessageList list(&lines);
        list.show();
        QVERIFY(QTest::qWaitForWindowActive(&list));
        for (const char *line : {"a", "b", "c"})
            list.appendLine(line);
        QGuiApplication::clipboard()->setText("before");
        QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before")); // nothing selected
        QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a\nb\nc"));
    }
};

QTEST_MAIN(TestMessageList)
#include "test_messagelist.moc"
