// A field's text, cursor and undo history without a widget: which edits merge into one undo step,
// what undo and redo give back, and what the history keeps.
#include "editmodel.h"

#include <QTest>

namespace {

// "*N" is N x's, so a row can hold a text the history must not keep whole.
QString expand(const QString &text)
{
    return text.startsWith(QLatin1Char('*')) ? QString(text.mid(1).toInt(), QLatin1Char('x')) : text;
}

// One step of a script, as the field's keys and commands make it:
//   type:T   each character of T as a typed key (over the selection, as a new step)
//   back:N   N presses of Backspace     del:N   N presses of Delete
//   paste:T  T inserted at the cursor as one edit    set:T   the text replaced
//   move:P   the cursor to P    select:S,L   the selection    undo, redo, undoall
void play(EditModel &model, const QString &step)
{
    const QString verb = step.section(QLatin1Char(':'), 0, 0);
    const QString arg = step.section(QLatin1Char(':'), 1);
    using Kind = EditModel::Kind;
    if (verb == QLatin1String("type")) {
        for (QChar c : arg) {
            if (model.hasSelection()) {
                model.separate();
                model.replace(model.selectionStart(), model.selectionEnd(), c, Kind::Typing);
            } else {
                model.replace(model.cursor(), model.cursor(), c, Kind::Typing);
            }
        }
    } else if (verb == QLatin1String("back")) {
        for (int i = 0; i < arg.toInt(); ++i)
            model.replace(model.cursor() - 1, model.cursor(), QString(), Kind::Backspace);
    } else if (verb == QLatin1String("del")) {
        for (int i = 0; i < arg.toInt(); ++i)
            model.replace(model.cursor(), model.cursor() + 1, QString(), Kind::Delete);
    } else if (verb == QLatin1String("paste")) {
        model.separate();
        model.replace(model.cursor(), model.cursor(), expand(arg), Kind::Other);
        model.separate();
    } else if (verb == QLatin1String("set")) {
        model.setText(arg);
    } else if (verb == QLatin1String("move")) {
        model.moveCursor(arg.toInt(), false);
    } else if (verb == QLatin1String("select")) {
        model.setSelection(arg.section(QLatin1Char(','), 0, 0).toInt(), arg.section(QLatin1Char(','), 1).toInt());
    } else if (verb == QLatin1String("undo")) {
        model.undo();
    } else if (verb == QLatin1String("redo")) {
        model.redo();
    } else if (verb == QLatin1String("undoall")) {
        while (model.undo()) {
        }
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

} // namespace

class TestEditModel : public QObject {
    Q_OBJECT
private slots:
    void mergeRules_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("steps"); // how many times undo would still do something

        QTest::newRow("a run of typing is one step") << QStringList{"type:hello"} << "hello" << 1;
        QTest::newRow("typing goes on in the same step") << QStringList{"type:ab", "type:cd", "undo"} << "" << 0;
        QTest::newRow("typing after a move is a new step") << QStringList{"type:ab", "move:0", "type:X", "undo"} << "ab" << 1;
        QTest::newRow("a run of backspaces is one step") << QStringList{"type:abcd", "back:3", "undo"} << "abcd" << 1;
        QTest::newRow("backspace after typing is a new step") << QStringList{"type:abc", "back:1", "undo"} << "abc" << 1;
        QTest::newRow("backspace elsewhere is a new step")
            << QStringList{"type:abcd", "back:1", "move:1", "back:1", "undo"} << "abc" << 2;
        QTest::newRow("a run of deletes is one step") << QStringList{"type:abcd", "move:0", "del:2", "undo"} << "abcd" << 1;
        QTest::newRow("deletes after a move are a new step")
            << QStringList{"type:abcd", "move:0", "del:1", "move:1", "del:1", "undo"} << "bcd" << 2;
        QTest::newRow("a paste is a step of its own")
            << QStringList{"type:ab", "paste:XY", "type:cd", "undo"} << "abXY" << 2;
        QTest::newRow("typing over a selection is a new step")
            << QStringList{"type:abc", "select:0,3", "type:X", "undo"} << "abc" << 1;
        QTest::newRow("redo gives back what undo took") << QStringList{"type:ab", "move:0", "type:X", "undo", "redo"}
                                                        << "Xab" << 2;
        QTest::newRow("a new edit drops what could be redone") << QStringList{"type:ab", "undo", "type:c", "redo"}
                                                               << "c" << 1;
        QTest::newRow("undo past the start does nothing") << QStringList{"type:a", "undo", "undo"} << "" << 0;
        QTest::newRow("setText forgets the history") << QStringList{"type:ab", "set:new", "undo"} << "new" << 0;
        QTest::newRow("the oldest steps go past the size limit")
            << QStringList{"paste:*3000000", "paste:*3000000", "type:a", "undoall"} << "*3000000" << 0;
        QTest::newRow("the newest step is kept however large")
            << QStringList{"type:a", "paste:*5000000", "undo"} << "a" << 1;
    }
    void mergeRules()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, text);
        QFETCH(int, steps);
        EditModel model;
        for (const QString &step : script)
            play(model, step);
        QCOMPARE(model.text().size(), expand(text).size());
        QCOMPARE(model.text(), expand(text));
        int left = 0;
        for (EditModel copy = model; copy.undo();)
            ++left;
        QCOMPARE(left, steps);
    }

    // Undo puts the cursor and the selection back where they were before the step.
    void undoRestoresTheSelection()
    {
        EditModel model;
        model.setText(QStringLiteral("hello world"));
        model.setSelection(6, 5);
        model.replace(6, 11, QStringLiteral("there"), EditModel::Kind::Other);
        QCOMPARE(model.text(), QStringLiteral("hello there"));
        QVERIFY(!model.hasSelection());
        QVERIFY(model.undo());
        QCOMPARE(model.text(), QStringLiteral("hello world"));
        QCOMPARE(model.selectedText(), QStringLiteral("world"));
        QCOMPARE(model.cursor(), 11);
    }

    // The history holds what it says it holds, and nothing once the text is set.
    void historySizeCountsWhatIsKept()
    {
        EditModel model;
        play(model, QStringLiteral("type:abc"));
        play(model, QStringLiteral("back:2"));
        QCOMPARE(model.historySize(), qsizetype(5));
        model.setText(QStringLiteral("sent"));
        QCOMPARE(model.historySize(), qsizetype(0));
        QVERIFY(!model.isUndoAvailable());
    }
};

QTEST_APPLESS_MAIN(TestEditModel)
#include "test_editmodel.moc"
