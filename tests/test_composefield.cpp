// The message fields: they edit as a line edit does, send exactly their text however long, keep
// nothing of a sent text, and look like the line edits beside them. Also the port field's error
// box for a text too long to show.
#include "Unit1.h"
#include "composefield.h"
#include "cp1251.h"
#include "messagelist.h"
#include "session.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStyleHints>
#include <QTabWidget>
#include <QTest>

namespace {

// Puts text on the clipboard and pastes it with the keyboard, as a user would.
void paste(QWidget *field, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

void undoKey(QWidget *field) { QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier); }
void redoKey(QWidget *field) { QTest::keySequence(field, QKeySequence(QKeySequence::Redo)); }

// A script of keys: "'text" types text, anything else is a key sequence such as "Ctrl+Left".
void play(QWidget *field, const QStringList &script)
{
    for (const QString &step : script) {
        if (step.startsWith(QLatin1Char('\'')))
            typeText(field, step.mid(1));
        else
            QTest::keySequence(field, QKeySequence(step));
    }
}

// Text no two stretches of which look alike, so a cut or a shift shows.
QString countingText(qsizetype n)
{
    QString out;
    for (int i = 1; out.size() < n; ++i)
        out += QString::number(i) + QLatin1Char(i % 7 ? ' ' : ',');
    out.truncate(n);
    return out;
}

QImage look(QWidget *w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

} // namespace

class TestComposeField : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A cursor that does not blink, so a picture shows it or not by focus alone.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    }
    void cleanup() { QGuiApplication::clipboard()->clear(); }

    // The same keys in a line edit and in a message field leave the same text, cursor and selection.
    void editsAsALineEdit_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::newRow("typing") << QStringList{"'Привет, мир!"};
        QTest::newRow("left, right, insert") << QStringList{"'abcdef", "Left", "Left", "'X", "Right", "'Y"};
        QTest::newRow("home, end") << QStringList{"'middle", "Home", "'<", "End", "'>"};
        QTest::newRow("select back, type over") << QStringList{"'hello world", "Shift+Left", "Shift+Left", "'LD"};
        QTest::newRow("select, then left") << QStringList{"'hello", "Shift+Home", "Left", "'["};
        QTest::newRow("select, then right") << QStringList{"'hello", "Home", "Shift+End", "Right", "']"};
        QTest::newRow("words") << QStringList{"'one two  three", "Ctrl+Left", "'^", "Ctrl+Left", "Ctrl+Left", "'^",
                                              "Ctrl+Right", "'$"};
        QTest::newRow("select words") << QStringList{"'one two three", "Home", "Ctrl+Shift+Right", "Ctrl+Shift+Right"};
        QTest::newRow("backspace, delete") << QStringList{"'abcdef", "Backspace", "Home", "Delete", "Right", "Delete"};
        QTest::newRow("word deletes") << QStringList{"'one two three", "Ctrl+Backspace", "Home", "Ctrl+Delete"};
        QTest::newRow("select all, delete") << QStringList{"'gone", "Ctrl+A", "Delete", "'new"};
        QTest::newRow("cut, paste") << QStringList{"'cut me", "Shift+Home", "Ctrl+X", "'a", "Ctrl+V", "Ctrl+V"};
        QTest::newRow("copy, paste over") << QStringList{"'copy", "Ctrl+A", "Ctrl+C", "End", "Ctrl+V", "Shift+Left",
                                                        "Ctrl+V"};
        QTest::newRow("surrogate pairs") << QStringList{"'a😀b😀", "Left", "Left", "Backspace", "Left", "Delete", "'c"};
        QTest::newRow("combining mark") << QStringList{"'e\u0301x", "Left", "Left", "'<", "End", "Backspace"};
        QTest::newRow("keys that type nothing") << QStringList{"'ab", "Escape", "Ctrl+Q", "F2", "Up", "Down"};
    }
    void editsAsALineEdit()
    {
        QFETCH(QStringList, script);
        QWidget window;
        auto *line = new QLineEdit(&window);
        auto *field = new ComposeField(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        line->setFocus();
        play(line, script);
        // Read before the line edit loses focus, which drops its selection.
        const QString text = line->text(), selected = line->selectedText();
        const int cursor = line->cursorPosition();
        field->setFocus();
        play(field, script);
        QCOMPARE(field->text(), text);
        QCOMPARE(field->cursorPosition(), cursor);
        QCOMPARE(field->selectedText(), selected);
    }

    // Text dropped on the field, and text from an input method, land as in a line edit.
    void dropsAndInputMethodAsALineEdit_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("dropX"); // negative: no drop
        QTest::addColumn<QString>("preedit");
        QTest::addColumn<QString>("commit");
        QTest::newRow("drop at the start") << "one two" << 3 << "" << "";
        QTest::newRow("drop inside") << "one two" << 25 << "" << "";
        QTest::newRow("drop past the end") << "one two" << 170 << "" << "";
        QTest::newRow("input method commit") << "ab" << -1 << "" << "中文";
        QTest::newRow("input method pending, then commit") << "ab" << -1 << "zhong" << "中";
    }
    void dropsAndInputMethodAsALineEdit()
    {
        QFETCH(QString, start);
        QFETCH(int, dropX);
        QFETCH(QString, preedit);
        QFETCH(QString, commit);
        QWidget window;
        auto *line = new QLineEdit(&window);
        auto *field = new ComposeField(&window);
        line->setGeometry(0, 0, 177, 21);
        field->setGeometry(0, 30, 177, 21);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto run = [&](QWidget *w) {
            w->setFocus();
            typeText(w, start);
            if (dropX >= 0) {
                QMimeData data;
                data.setText(QStringLiteral("[dropped]"));
                const QPointF at(dropX, 10);
                QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(w, &enter);
                QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(w, &drop);
                QVERIFY(drop.isAccepted());
            }
            if (!preedit.isEmpty()) {
                QInputMethodEvent pending(preedit, {});
                QCoreApplication::sendEvent(w, &pending);
            }
            if (!commit.isEmpty()) {
                QInputMethodEvent done;
                done.setCommitString(commit);
                QCoreApplication::sendEvent(w, &done);
            }
        };
        run(line);
        const QString text = line->text(), selected = line->selectedText();
        const int cursor = line->cursorPosition();
        run(field);
        QCOMPARE(field->text(), text);
        QCOMPARE(field->cursorPosition(), cursor);
        QCOMPARE(field->selectedText(), selected);
    }

    // Clicks, a double click and a drag put the cursor and the selection where a line edit does.
    void mouseAsALineEdit_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("x1");
        QTest::addColumn<int>("x2");
        for (int x : {3, 20, 47, 90, 170})
            QTest::newRow(qPrintable(QString("click at %1").arg(x))) << "click" << x << 0;
        QTest::newRow("double click a word") << "double" << 30 << 0;
        QTest::newRow("double click a space") << "double" << 24 << 0;
        QTest::newRow("drag") << "drag" << 10 << 60;
        QTest::newRow("drag backwards past the start") << "drag" << 80 << 0;
        QTest::newRow("click, shift+click") << "shift" << 15 << 75;
    }
    void mouseAsALineEdit()
    {
        QFETCH(QString, gesture);
        QFETCH(int, x1);
        QFETCH(int, x2);
        QWidget window;
        auto *line = new QLineEdit(QStringLiteral("Сбор у штаба, ok? 18:30"), &window);
        auto *field = new ComposeField(&window);
        field->setText(line->text());
        line->setGeometry(0, 0, 177, 21);
        field->setGeometry(0, 30, 177, 21);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto run = [&](QWidget *w) {
            const QPoint a(x1, 10), b(x2, 10);
            if (gesture == "click") {
                QTest::mouseClick(w, Qt::LeftButton, {}, a);
            } else if (gesture == "double") {
                QTest::mouseClick(w, Qt::LeftButton, {}, a);
                QTest::mouseDClick(w, Qt::LeftButton, {}, a);
            } else if (gesture == "drag") {
                QTest::mousePress(w, Qt::LeftButton, {}, a);
                QMouseEvent move(QEvent::MouseMove, b, w->mapToGlobal(b), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(w, &move);
                QTest::mouseRelease(w, Qt::LeftButton, {}, b);
            } else {
                QTest::mouseClick(w, Qt::LeftButton, {}, a);
                QTest::mouseClick(w, Qt::LeftButton, Qt::ShiftModifier, b);
            }
        };
        run(line);
        const QString selected = line->selectedText();
        const int cursor = line->cursorPosition();
        QTest::qWait(QApplication::doubleClickInterval() + 50); // not a third click
        run(field);
        QCOMPARE(field->cursorPosition(), cursor);
        QCOMPARE(field->selectedText(), selected);
    }

    // Undo while typing: a run of typing, a run of deleting and a paste are one step each.
    void undoStepsWhileTyping()
    {
        ComposeField field;
        typeText(&field, QStringLiteral("hello world"));
        undoKey(&field);
        QCOMPARE(field.text(), QString());
        redoKey(&field);
        QCOMPARE(field.text(), QStringLiteral("hello world"));
        QTest::keyClick(&field, Qt::Key_Backspace);
        QTest::keyClick(&field, Qt::Key_Backspace);
        paste(&field, QStringLiteral("[pasted]"));
        QCOMPARE(field.text(), QStringLiteral("hello wor[pasted]"));
        undoKey(&field);
        QCOMPARE(field.text(), QStringLiteral("hello wor"));
        undoKey(&field);
        QCOMPARE(field.text(), QStringLiteral("hello world"));
        QCOMPARE(field.cursorPosition(), 11);
        // Something new forgets what was undone.
        typeText(&field, QStringLiteral("!"));
        redoKey(&field);
        QCOMPARE(field.text(), QStringLiteral("hello world!"));
    }

    // After a send the field holds nothing of what went out: Ctrl+Z and redo bring nothing back.
    void sentTextCannotComeBack_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("typed, Enter") << "typed line" << "" << true;
        QTest::newRow("pasted, button") << "" << "pasted line" << false;
        QTest::newRow("typed and pasted, Enter") << "a " << "b c" << true;
        QTest::newRow("a megabyte pasted, Enter") << "x" << countingText(1 << 20) << true;
    }
    void sentTextCannotComeBack()
    {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(bool, byEnter);
        WindowFixture win;
        QVERIFY(win.connect());
        ComposeField *field = win.form.Edit4;
        typeText(field, typed);
        if (!pasted.isEmpty())
            paste(field, pasted);
        if (byEnter)
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::mouseClick(win.form.Button3, Qt::LeftButton);
        QVERIFY(win.server->waitForReceived("#chat2" + platform::encode1251(typed + pasted)));
        QCOMPARE(field->text(), QString());
        for (int i = 0; i < 3; ++i)
            undoKey(field);
        QCOMPARE(field->text(), QString());
        redoKey(field);
        QCOMPARE(field->text(), QString());
        QCOMPARE(field->historySize(), qsizetype(0)); // nothing of it is held either
        std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
        QVERIFY(!menu->actions().isEmpty());
        QVERIFY(menu->actions().front()->text().startsWith(QLineEdit::tr("&Undo")));
        QVERIFY(!menu->actions().front()->isEnabled());
        // The next message is typed and undone as usual.
        typeText(field, QStringLiteral("next"));
        undoKey(field);
        QCOMPARE(field->text(), QString());
        QCOMPARE(win.form.ListBox2->count(), 1);
    }

    // A send that fails keeps the text and its history: Ctrl+Z still works on it.
    void failedSendKeepsTheHistory()
    {
        WindowFixture win;
        typeText(win.form.Edit4, QStringLiteral("kept"));
        QTest::keyClick(win.form.Edit4, Qt::Key_Return);
        QTRY_COMPARE(win.dialogs.boxTexts(), QStringList{QStringLiteral("Not connected.")});
        QCOMPARE(win.form.Edit4->text(), QStringLiteral("kept"));
        undoKey(win.form.Edit4);
        QCOMPARE(win.form.Edit4->text(), QString());
    }

    // However long the text, and whatever is in it, the bytes sent are exactly the field's text,
    // edited at both ends with the keyboard.
    void longTextIsSentExactly_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<int>("second"); // the length of its second character, which Delete takes
        QTest::newRow("1 MB") << countingText(1 << 20) << 1;
        QTest::newRow("10 MB") << countingText(10 << 20) << 1;
        QTest::newRow("line breaks and controls, 1 MB") << QString("line\r\nnext\ttab\x01").repeated(1 << 16) << 1;
        QTest::newRow("outside the code page, 1 MB") << QString::fromUtf8("中😀éЖ").repeated(1 << 18) << 2;
    }
    void longTextIsSentExactly()
    {
        QFETCH(QString, pasted);
        QFETCH(int, second);
        WindowFixture win;
        QVERIFY(win.connect());
        ComposeField *field = win.form.Edit4;
        field->setFocus();
        paste(field, pasted);
        typeText(field, QStringLiteral("<end"));
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Home);
        typeText(field, QStringLiteral("start>"));
        QTest::keyClick(field, Qt::Key_Right);
        QTest::keyClick(field, Qt::Key_Delete);
        const QString expected = "start>" + pasted.left(1) + pasted.mid(1 + second) + "<en";
        QCOMPARE(field->text().size(), expected.size());
        QVERIFY(field->text() == expected);
        // The cursor is where the keys left it, and in view.
        QCOMPARE(field->cursorPosition(), 7);
        QVERIFY(field->rect().intersects(field->inputMethodQuery(Qt::ImCursorRectangle).toRect()));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(win.server->waitForReceived("#chat2" + platform::encode1251(expected), 20000));
        QCOMPARE(field->text(), QString());
    }

    // Scrolled or not, the cursor stays in view as it moves through a long text.
    void cursorStaysInView()
    {
        ComposeField field;
        field.resize(177, 21);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.setText(countingText(1 << 20));
        const QList<std::pair<int, Qt::KeyboardModifiers>> keys = {{Qt::Key_Home, {}}, {Qt::Key_Right, {}},
            {Qt::Key_Right, Qt::ControlModifier}, {Qt::Key_End, {}}, {Qt::Key_Left, Qt::ControlModifier},
            {Qt::Key_Backspace, {}}, {Qt::Key_Left, {}}};
        for (const auto &[key, mods] : keys) {
            for (int i = 0; i < 30; ++i) {
                QTest::keyClick(&field, Qt::Key(key), mods);
                const QRect cursor = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
                QVERIFY2(field.rect().contains(cursor.center()), qPrintable(QString::number(field.cursorPosition())));
            }
        }
    }

    // Unscrolled, a message field draws the same pixels as a line edit with the same text.
    void looksAsALineEdit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("focused");
        QTest::newRow("empty") << "" << 0 << 0 << false;
        QTest::newRow("empty, focused") << "" << 0 << 0 << true;
        QTest::newRow("text") << "Привет, мир! AV" << -1 << 0 << false;
        QTest::newRow("text, focused") << "Привет, мир! AV" << -1 << 0 << true;
        QTest::newRow("cursor inside") << "Привет, мир! AV" << 4 << 0 << true;
        QTest::newRow("selection") << "Привет, мир! AV" << 2 << 5 << true;
        QTest::newRow("controls as spaces") << "a\tb\nc\x01" "d" << -1 << 0 << false;
    }
    void looksAsALineEdit()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(int, selected);
        QFETCH(bool, focused);
        WindowFixture win;
        QVERIFY(QTest::qWaitForWindowExposed(&win.form));
        ComposeField *field = win.form.Edit4;
        auto *line = new QLineEdit(field->parentWidget());
        line->setGeometry(field->geometry().translated(0, -30));
        line->show();
        auto prepare = [&](auto *w) {
            if (focused)
                w->setFocus();
            w->setText(text);
            if (cursor >= 0)
                w->setCursorPosition(cursor);
            if (selected)
                w->setSelection(cursor, selected);
            QCoreApplication::processEvents();
            return look(w);
        };
        const QImage expected = prepare(line);
        QCOMPARE(prepare(field), expected);
    }

    // A screen reader finds an editable text holding the field's text.
    void readAsEditableText()
    {
        WindowFixture win;
        win.form.Edit4->setText(QStringLiteral("читается"));
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(win.form.Edit4);
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::EditableText);
        QCOMPARE(face->text(QAccessible::Value), QStringLiteral("читается"));
        QVERIFY(face->state().editable);
        QVERIFY(face->textInterface());
        QCOMPARE(face->textInterface()->characterCount(), 8);
        QCOMPARE(face->textInterface()->cursorPosition(), 8);
    }

    // A million digits in the port field: the box shows the start and end of the field's text in
    // the integer error's words.
    void millionDigitPortShowsStartAndEnd()
    {
        WindowFixture win;
        QString digits;
        for (int i = 1; digits.size() < 1000000; ++i)
            digits += QString::number(i);
        digits.truncate(1000000);
        win.form.Edit2->clear();
        win.form.Edit2->setFocus();
        paste(win.form.Edit2, digits);
        QCOMPARE(win.form.Edit2->text().size(), digits.size());
        QTest::mouseClick(win.form.Button2, Qt::LeftButton);
        QTRY_COMPARE(win.dialogs.boxes.size(), 1);
        const QString shown = win.dialogs.boxes[0].text;
        QVERIFY2(shown.size() < 1000, qPrintable(QString::number(shown.size())));
        const QString head = shown.section(QChar(0x2026), 0, 0), tail = shown.section(QChar(0x2026), 1);
        QVERIFY2(head.startsWith("'" + digits.left(10)) && digits.startsWith(head.mid(1)), qPrintable(head));
        const QString words = QStringLiteral("' is not a valid integer value.");
        QVERIFY2(tail.endsWith(digits.right(10) + words), qPrintable(tail));
        QVERIFY(digits.endsWith(tail.chopped(words.size())));
        QVERIFY(!win.form.session()->active());
    }
};

QTEST_MAIN(TestComposeField)
#include "test_composefield.moc"
