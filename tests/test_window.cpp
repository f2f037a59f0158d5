/*
 * Checks the window as a user first meets it: captions and default values, the place of each
 * control, the order of the Tab key, the focus mark on buttons and scrolling when the window is
 * small. Each test, and each row of a table, builds its own WindowFixture, so no state passes from
 * one to the next. Tests that depend on the focus wait for the window to become active first,
 * since the application has no focus widget before that.
 */
#include "Unit1.h"
#include "messagelist.h"
#include "rawlabel.h"
#include "windowfixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void startState()
    {
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        QCOMPARE(win.form.windowTitle(), QStringLiteral("Client"));
        QCOMPARE(BaseCaption, QStringLiteral("Client"));
        QCOMPARE(int(ConnectedFlag), 0);
        QCOMPARE(win.form.Edit1->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(win.form.Edit2->text(), QStringLiteral("777"));
        QCOMPARE(win.form.Label6->text(), QStringLiteral("Label6"));
        QCOMPARE(win.form.Button2->text(), QStringLiteral("Подключиться"));
        QCOMPARE(win.form.PageControl1->count(), 3);
        QCOMPARE(win.form.PageControl1->tabText(0), QStringLiteral("Основной чат"));
        QCOMPARE(win.form.PageControl1->tabText(1), QStringLiteral("Штабные задания"));
        QCOMPARE(win.form.PageControl1->tabText(2), QStringLiteral("Сквозные заданья"));
        // The second page is in front at the start, not the first.
        QCOMPARE(win.form.PageControl1->currentWidget(), win.form.TabSheet2);
        for (MessageList *list : {win.form.ListBox1, win.form.ListBox2, win.form.ListBox3})
            QCOMPARE(list->count(), 0);
        for (const auto &c : win.form.channels()) {
            QCOMPARE(c.send->text(), QStringLiteral("Отправить"));
            QVERIFY(c.compose->text().isEmpty());
        }
        // The tab strip has the focus at the start, and tabOrderFollowsTheDesign() begins its walk
        // from there.
        QCOMPARE(QApplication::focusWidget(), win.form.PageControl1->tabBar());
    }

    void geometry_data()
    {
        // Positions are relative to each control's parent, which is why the three pages can share
        // the same numbers.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("Label4") << "Label4" << QRect(24, 16, 76, 13);
        QTest::newRow("Label5") << "Label5" << QRect(160, 24, 25, 13);
        QTest::newRow("PageControl1") << "PageControl1" << QRect(24, 72, 305, 361);
        QTest::newRow("Edit1") << "Edit1" << QRect(24, 40, 121, 21);
        QTest::newRow("Edit2") << "Edit2" << QRect(160, 40, 65, 21);
        QTest::newRow("Button2") << "Button2" << QRect(240, 40, 89, 25);
        // The names of fields and buttons do not follow the page number, so they are looked up:
        // page 2 has ListBox2 and Label2, but Edit4 and Button3.
        for (int page = 1; page <= 3; ++page) {
            const QByteArray p = QByteArray::number(page);
            const char *edits[] = {"Edit3", "Edit4", "Edit5"}, *buttons[] = {"Button1", "Button3", "Button5"};
            QTest::newRow("ListBox" + p) << QString("ListBox" + p) << QRect(16, 8, 265, 225);
            QTest::newRow("Label" + p) << QString("Label" + p) << QRect(16, 264, 90, 13);
            QTest::newRow(edits[page - 1]) << QString(edits[page - 1]) << QRect(16, 288, 177, 21);
            QTest::newRow(buttons[page - 1]) << QString(buttons[page - 1]) << QRect(208, 288, 75, 25);
        }
    }
    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        WindowFixture win;
        // The search goes by object name, so a control must carry its name as a Qt object name to
        // be found here.
        auto *w = win.form.findChild<QWidget *>(name);
        QVERIFY(w);
        QCOMPARE(w->geometry(), rect);
    }

    void rawLabelSitsAtItsPlace()
    {
        WindowFixture win;
        // Only the position is exact; the width depends on the font, so it has just a lower limit.
        QCOMPARE(win.form.Label6->pos(), QPoint(152, 8));
        QVERIFY(win.form.Label6->width() >= 30); // sized to "Label6"
    }

    void tabOrderFollowsTheDesign()
    {
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        // Page 2 in front: strip, its list, field, button, then the server fields and the button.
        const QList<QWidget *> expected = {win.form.ListBox2, win.form.Edit4, win.form.Button3, win.form.Edit1, win.form.Edit2,
                                           win.form.Button2, win.form.PageControl1->tabBar()};
        // Each Tab goes to the widget that has the focus now, so every step starts where the last
        // one ended. The seventh returns to the strip and closes the circle.
        for (QWidget *w : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), w);
        }
        // On the first page the button comes before the field.
        win.form.PageControl1->setCurrentIndex(0);
        // The walk has to start from the strip again, whatever the change of page did to the
        // focus.
        win.form.PageControl1->tabBar()->setFocus();
        for (QWidget *w : {static_cast<QWidget *>(win.form.ListBox1), static_cast<QWidget *>(win.form.Button1),
                           static_cast<QWidget *>(win.form.Edit3), static_cast<QWidget *>(win.form.Edit1)}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), w);
        }
    }

    // A button with the focus shows it, however the focus came (here: a click, which tells the
    // style of no keyboard focus change), so a user sees where a space or Enter goes. Read from
    // the screen, on every side of the button.
    void buttonsShowTheirFocus_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"Button2", "Button3"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void buttonsShowTheirFocus()
    {
        QFETCH(QString, name);
        WindowFixture win;
        win.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win.form));
        auto *button = win.form.findChild<QPushButton *>(name);
        QVERIFY(button);
        // Takes the button's part of the window from the screen. Both pictures are brought to one
        // pixel format, so that equal colours compare as equal numbers.
        auto onScreen = [&] {
            const QRect r(button->mapTo(&win.form, QPoint(0, 0)), button->size());
            return win.form.screen()->grabWindow(win.form.winId(), r.x(), r.y(), r.width(), r.height())
                .toImage().convertToFormat(QImage::Format_RGB32);
        };
        win.form.Edit1->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(win.form.Edit1->hasFocus());
        QImage plain;
        // Repeated until the picture has the button's size and a pixel near its corner is no
        // longer black, so an unpainted window is not taken for the plain look.
        QTRY_VERIFY((plain = onScreen()).size() == button->size() && QColor(plain.pixel(1, 1)) != QColor(Qt::black));
        // Changed pixels near each edge: a ring, not a spot.
        auto sidesShowing = [&](const QImage &now) {
            const int w = plain.width(), h = plain.height();
            int top = 0, bottom = 0, left = 0, right = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (now.pixel(x, y) == plain.pixel(x, y))
                        continue;
                    // Each comparison adds 0 or 1. The bands are three pixels deep, and a changed
                    // pixel in a corner counts for both of its sides.
                    top += y < 3, bottom += y >= h - 3, left += x < 3, right += x >= w - 3;
                }
            // For Button2, 89 by 25, this asks for at least 44 changed pixels along the top and
            // the bottom and 12 along the left and the right.
            return top >= w / 2 && bottom >= w / 2 && left >= h / 2 && right >= h / 2;
        };
        button->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(button->hasFocus());
        QImage focused;
        // The repaint may come after the focus change, so the picture is taken again until the
        // ring shows or the time runs out.
        QTRY_VERIFY((focused = onScreen()).size() == plain.size() && sidesShowing(focused));
    }

    void smallWindowScrollsAndKeepsPixels()
    {
        WindowFixture win;
        // The controls reach to 329 across (24 + 305) and 433 down (72 + 361), so this size needs
        // both scroll bars.
        win.form.resize(200, 150);
        auto *scroll = win.form.findChild<QScrollArea *>();
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible() && scroll->horizontalScrollBar()->isVisible());
        QCOMPARE(win.form.Button2->geometry(), QRect(240, 40, 89, 25));
        // Scrolled to the end, the last control can be reached.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
        // Mapped to the viewport, so the rectangle includes the scrolling done above; its bottom
        // right corner is inside only if the end can be reached.
        const QRect page = QRect(win.form.PageControl1->mapTo(scroll->viewport(), QPoint(0, 0)), win.form.PageControl1->size());
        QVERIFY(scroll->viewport()->rect().contains(page.bottomRight()));
        // Taller than the 433 the controls need, so the vertical bar must go away again.
        win.form.resize(500, 600);
        QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
