#include "Unit1.h"
#include "clientsocket.h"
#include "cp1251.h"
#include "messagelist.h"
#include "rawlabel.h"
#include "windowfixture.h"

#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QScreen>
#include <QTest>

namespace {
const QString kEcho = QStringLiteral("Я>");

enum class Trigger { Button, Enter, KeypadEnter, ShiftEnter, CtrlAltEnter };

void trigger(const TForm1::ChannelPage &c, Trigger how)
{
    switch (how) {
    case Trigger::Button: QTest::mouseClick(c.send, Qt::LeftButton); break;
    case Trigger::Enter: QTest::keyClick(c.compose, Qt::Key_Return); break;
    case Trigger::KeypadEnter: QTest::keyClick(c.compose, Qt::Key_Enter, Qt::KeypadModifier); break;
    case Trigger::ShiftEnter: QTest::keyClick(c.compose, Qt::Key_Return, Qt::ShiftModifier); break;
    case Trigger::CtrlAltEnter: QTest::keyClick(c.compose, Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier); break;
    }
}

// Counts the paints of a widget and everything in it.
struct PaintCounter : QObject {
    int paints = 0;
    void watch(QWidget *w)
    {
        w->installEventFilter(this);
        for (QWidget *child : w->findChildren<QWidget *>())
            child->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

QStringList lines(const MessageList *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->lineText(i);
    return out;
}
} // namespace

Q_DECLARE_METATYPE(Trigger)

class TestPages : public QObject {
    Q_OBJECT
private slots:
    void sendsOnItsChannel_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<Trigger>("how");
        QTest::addColumn<QByteArray>("tag");
        QTest::newRow("channel 1, button") << 0 << Trigger::Button << QByteArray("#chat1");
        QTest::newRow("channel 1, Enter") << 0 << Trigger::Enter << QByteArray("#chat1");
        QTest::newRow("channel 2, button") << 1 << Trigger::Button << QByteArray("#chat2");
        QTest::newRow("channel 2, keypad Enter") << 1 << Trigger::KeypadEnter << QByteArray("#chat2");
        QTest::newRow("channel 3, Shift+Enter") << 2 << Trigger::ShiftEnter << QByteArray("#chat3");
        QTest::newRow("channel 3, Ctrl+Alt+Enter") << 2 << Trigger::CtrlAltEnter << QByteArray("#chat3");
    }
    void sendsOnItsChannel()
    {
        QFETCH(int, channel);
        QFETCH(Trigger, how);
        QFETCH(QByteArray, tag);
        WindowFixture win;
        QVERIFY(win.connect());
        win.form.PageControl1->setCurrentIndex(channel);
        const TForm1::ChannelPage &c = win.channel(channel);
        const QString text = QStringLiteral("Привет, мир! 1");
        typeText(c.compose, text);
        trigger(c, how);

        QVERIFY(win.server->waitForReceived(tag + platform::encode1251(text)));
        QCOMPARE(win.server->reads().size(), 1); // one message, one send
        QCOMPARE(lines(c.list), QStringList{kEcho + text});
        QVERIFY(c.compose->text().isEmpty());
        for (const auto &other : win.form.channels())
            if (other.index != channel)
                QCOMPARE(other.list->count(), 0);
        QVERIFY(win.dialogs.boxes.isEmpty());
    }

    void emptyFieldEchoesThePromptSignOnly()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        QTest::keyClick(win.form.Edit4, Qt::Key_Return);
        QTest::mouseClick(win.form.Button3, Qt::LeftButton);
        QCOMPARE(lines(win.form.ListBox2), (QStringList{kEcho, kEcho}));
        QTest::qWait(100);
        QVERIFY(win.server->received().isEmpty());
    }

    // A held Enter: the first press sends, every repeat after it finds the field empty.
    void heldEnterSendsOnceThenEchoesEachRepeat()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        typeText(win.form.Edit5, QStringLiteral("hold"));
        for (int i = 0; i < 4; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), i > 0);
            QCoreApplication::sendEvent(win.form.Edit5, &press);
        }
        QVERIFY(win.server->waitForReceived("#chat3hold"));
        QCOMPARE(lines(win.form.ListBox3), (QStringList{kEcho + "hold", kEcho, kEcho, kEcho}));
    }

    void otherKeysDoNothingButType()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        typeText(win.form.Edit4, QStringLiteral("ab"));
        QTest::keyClick(win.form.Edit4, Qt::Key_Tab);
        QTest::keyClick(win.form.Edit4, Qt::Key_Escape);
        QTest::keyClick(win.form.Edit4, Qt::Key_Space);
        QCOMPARE(win.form.Edit4->text(), QStringLiteral("ab "));
        QCOMPARE(win.form.ListBox2->count(), 0);
    }

    // Text typed with no connection would be lost: it stays in the field and the user is told.
    void withoutAConnectionTextIsKept()
    {
        WindowFixture win;
        typeText(win.form.Edit4, QStringLiteral("lost?"));
        QTest::keyClick(win.form.Edit4, Qt::Key_Return);
        QTRY_COMPARE(win.dialogs.boxTexts(), QStringList{QStringLiteral("Not connected.")});
        QCOMPARE(win.form.Edit4->text(), QStringLiteral("lost?"));
        QCOMPARE(win.form.ListBox2->count(), 0);
        // An empty field still just echoes.
        win.form.Edit4->clear();
        QTest::mouseClick(win.form.Button3, Qt::LeftButton);
        QCOMPARE(lines(win.form.ListBox2), QStringList{kEcho});
        QCOMPARE(win.dialogs.boxes.size(), 1);
    }

    void unencodableCharactersGoOutAsQuestionMarks()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        win.form.Edit3->setText(QStringLiteral("a中😀é№b"));
        QTest::mouseClick(win.form.Button1, Qt::LeftButton);
        QVERIFY(win.server->waitForReceived(QByteArray("#chat1a???\xB9" "b")));
        QCOMPARE(lines(win.form.ListBox1), QStringList{kEcho + QStringLiteral("a???№b")});
    }

    // A long line is decoded and laid out for painting only as far as it can be seen; hovering,
    // copying and a screen reader still get all of it.
    void onlyWhatCanBeSeenOfALongLineIsShaped()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        const QByteArray body = QByteArray("\xC0\xE1\xE2 word ").repeated(400); // 4 KB, one line
        win.server->send("#chat2" + body);
        const TForm1::ChannelPage &c = win.channel(1);
        QTRY_COMPARE(c.list->count(), 1);
        const QString whole = platform::decode1251(body);
        QCOMPARE(c.list->lineText(0), whole);
        const QString shown = c.list->shownText(0); // painted
        QVERIFY(whole.startsWith(shown));
        QVERIFY2(shown.size() < 200, qPrintable(QString::number(shown.size())));
        QVERIFY(c.list->fontMetrics().horizontalAdvance(shown) > c.list->viewport()->width());
        QCOMPARE(win.form.Label6->fullText(), "#chat2" + whole);
        QVERIFY(win.form.Label6->text().size() < 200); // what a window's width shows, not a screen's
        // A wider window shows more of it.
        const qsizetype narrow = win.form.Label6->text().size();
        win.form.resize(1200, win.form.height());
        QTRY_VERIFY(win.form.Label6->text().size() > narrow);
        QVERIFY(win.form.Label6->fullText().startsWith(win.form.Label6->text()));
    }

    void receivedBlocksAreFiled_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("label");
        QByteArray high;
        for (int b = 0x80; b <= 0xFF; ++b)
            high.append(char(b));
        QTest::newRow("channel 1") << QByteArray("#chat1hello") << 0 << "hello" << "#chat1hello";
        QTest::newRow("channel 2") << QByteArray("#chat2hello") << 1 << "hello" << "#chat2hello";
        QTest::newRow("channel 3 behind page 2") << QByteArray("#chat3hello") << 2 << "hello" << "#chat3hello";
        QTest::newRow("unknown tag") << QByteArray("#chat9body") << 0 << "body" << "#chat9body";
        QTest::newRow("short block") << QByteArray("#ch") << 0 << "" << "#ch";
        QTest::newRow("presence from server") << QByteArray("#online") << 0 << "e" << "#online";
        QTest::newRow("NUL ends the text") << QByteArray("#chat3ab\0cd", 11) << 2 << "ab" << "#chat3ab";
        QTest::newRow("CR LF stay in the line") << QByteArray("#chat2a\r\nb") << 1 << "a\r\nb" << "#chat2a\nb";
        QTest::newRow("ampersand") << QByteArray("#chat1a&b") << 0 << "a&b" << "#chat1a&b";
        QTest::newRow("markup is text") << QByteArray("#chat2<b>x</b>") << 1 << "<b>x</b>" << "#chat2<b>x</b>";
        QTest::newRow("high bytes") << "#chat2" + high << 1 << platform::decode1251(high) << "#chat2" + platform::decode1251(high);
    }
    void receivedBlocksAreFiled()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, channel);
        QFETCH(QString, line);
        QFETCH(QString, label);
        WindowFixture win;
        QVERIFY(win.connect());
        win.server->send(block);
        const TForm1::ChannelPage &c = win.channel(channel);
        QTRY_COMPARE(c.list->count(), 1);
        QCOMPARE(c.list->lineText(0), line);
        // The row shows the line as far as it can be seen: all of it, or more than the row's width.
        const QString shown = c.list->shownText(0); // painted
        QVERIFY(line.startsWith(shown));
        QVERIFY(shown == line || c.list->fontMetrics().horizontalAdvance(shown) > c.list->viewport()->width());
        QCOMPARE(win.form.Label6->fullText(), label);
        // The label lays out no more of a line than the window can show of it.
        const QString labelShown = win.form.Label6->text();
        const int visibleWidth = win.form.width() - win.form.Label6->mapTo(&win.form, QPoint(0, 0)).x();
        if (labelShown != label)
            QVERIFY(label.startsWith(labelShown) && win.form.Label6->fontMetrics().horizontalAdvance(labelShown) > visibleWidth);
        QCOMPARE(win.form.Label6->textFormat(), Qt::PlainText);
        QVERIFY(!win.form.Label6->buddy());
        for (const auto &other : win.form.channels())
            if (other.index != channel)
                QCOMPARE(other.list->count(), 0);
        QCOMPARE(win.form.PageControl1->currentIndex(), 1);
    }

    // The label grows with its text and never wraps.
    void rawLabelSizesToItsText()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        win.server->send("#chat1one\ntwo\nthree and a much longer line");
        QTRY_COMPARE(win.form.Label6->text(), QStringLiteral("#chat1one\ntwo\nthree and a much longer line"));
        QVERIFY(!win.form.Label6->wordWrap());
        QCOMPARE(win.form.Label6->size(), win.form.Label6->sizeHint());
        QVERIFY(win.form.Label6->height() >= 3 * win.form.Label6->fontMetrics().height());
    }

    // The label lies beneath the controls, which hide what they cover of it: it shows only where
    // no control is, and a block reaching down under the pages repaints nothing of them.
    void rawLabelLiesBeneathTheControls()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        QVERIFY(QTest::qWaitForWindowExposed(&win.form));
        win.form.PageControl1->tabBar()->setFocus(); // no caret blinking on the page
        win.form.repaint(); // what is waiting to be painted is, before the block
        RawLabel *label = win.form.Label6;
        PaintCounter page, labelPaints;
        page.watch(win.form.TabSheet2);
        label->installEventFilter(&labelPaints);
        QByteArray block = "#chat1";
        for (int i = 0; i < 60; ++i)
            block += "line " + QByteArray::number(i) + " of a block that reaches down under the pages\r\n";
        win.server->send(block);
        const QRect pages = win.form.PageControl1->geometry();
        QTRY_VERIFY(label->geometry().bottom() > pages.bottom() && labelPaints.paints > 0);
        bool painted = false; // the paint under way is over once the loop gets to the next event
        QMetaObject::invokeMethod(&win.form, [&] { painted = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(painted);
        QCOMPARE(page.paints, 0);

        // What the label shows, leaving out what is covered, is what it would show whole.
        const QImage shown = win.form.grab().toImage();
        label->clearMask();
        QCOMPARE(win.form.grab().toImage(), shown);
        // The pages hide it, frame and strip included; beside them it shows.
        label->hide();
        const QImage bare = win.form.grab().toImage();
        const QRect inForm(win.form.PageControl1->mapTo(&win.form, QPoint(0, 0)), pages.size());
        QCOMPARE(shown.copy(inForm), bare.copy(inForm));
        const QRect beside(inForm.right() + 1, inForm.top(), win.form.width() - inForm.right() - 1, inForm.height());
        QVERIFY(!beside.isEmpty());
        QVERIFY(shown.copy(beside) != bare.copy(beside));
    }

    void listsKeepArrivalOrderAndDoNotScrollByThemselves()
    {
        WindowFixture win;
        QVERIFY(win.connect());
        QStringList expected;
        for (int i = 0; i < 40; ++i) {
            const QByteArray body = "line " + QByteArray::number(i) + QByteArray(200, 'w');
            win.server->send("#chat2" + body);
            expected << QString::fromLatin1(body);
            QTRY_COMPARE(win.form.ListBox2->count(), i + 1); // one block per read
        }
        QCOMPARE(lines(win.form.ListBox2), expected);
        QCOMPARE(win.form.ListBox2->verticalScrollBar()->value(), 0);
        QCOMPARE(win.form.ListBox2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(win.form.ListBox2->visualRect(win.form.ListBox2->lineModel()->index(0)).height(), 13);
        // 17 whole rows are visible.
        const int rows = win.form.ListBox2->viewport()->height() / 13;
        QCOMPARE(rows, 17);
    }
};

QTEST_MAIN(TestPages)
#include "test_pages.moc"
