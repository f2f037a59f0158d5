#include "find.h"
#include "localserver.h" // waitUntil()
#include "measure.h"
#include "paint.h"   // ChatLines
#include "verdict.h"

#include "Unit1.h"
#include "cp1251.h"
#include "findbar.h"
#include "messagelist.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstring>

namespace {

void settle(int ms)
{
    waitUntil([] { return false; }, ms);
}

// memmem over every chunk, newest first, as the window's search goes; it must stop at the very
// bytes the line was put in.
double memmemFloorMs(const LineStore &store, QByteArrayView needle, const char *expected)
{
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        const char *hit = nullptr;
        const qint64 start = nowNs();
        for (qsizetype c = store.chunkCount() - 1; c >= 0 && !hit; --c) {
            const QByteArrayView bytes = store.chunkBytes(c);
            hit = static_cast<const char *>(::memmem(bytes.data(), size_t(bytes.size()), needle.data(), size_t(needle.size())));
        }
        const double ms = double(nowNs() - start) / 1e6;
        if (hit != expected) {
            failRun("find-10m: memmem found the line %s", hit ? "somewhere else" : "nowhere");
            return -1;
        }
        best = best < 0 ? ms : qMin(best, ms);
    }
    return best;
}

// Fills a page with chat lines, one of them (row `planted`) with `extra` after its chat text.
void fillWithPlanted(MessageList *list, qint64 lines, qint64 planted, const QByteArray &extra)
{
    ChatLines line(48);
    for (qint64 i = 0; i < lines; ++i) {
        if (i == planted)
            list->appendLine(line(i).toByteArray() + extra);
        else
            list->appendLine(line(i));
    }
    settle(200);
}

struct Search {
    int row = -2; // -2: no answer in time
    double ms = -1;
    double stallMs = -1;
};

// Enter in the bar's field, as a key event of the system's, until the bar reports the end of the
// search, with a 1 ms timer running meanwhile.
Search searchWithEnter(FindBar *bar, int timeoutMs)
{
    Search out;
    QEventLoop loop;
    QObject::connect(bar, &FindBar::searchFinished, &loop, [&](int row) {
        out.row = row;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    Probe probe(1);
    probe.start();
    const qint64 start = nowNs();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(bar->queryField(), &enter);
    if (out.row == -2)
        loop.exec();
    out.ms = double(nowNs() - start) / 1e6;
    probe.stop();
    out.stallMs = probe.worstLateMs();
    QObject::disconnect(bar, &FindBar::searchFinished, &loop, nullptr);
    return out;
}

double idleStallMs()
{
    Probe idle(1);
    idle.start();
    settle(300);
    idle.stop();
    return idle.worstLateMs();
}

} // namespace

FindFigures measureFind(TForm1 &form, qint64 lines, int runs)
{
    FindFigures out;
    form.PageControl1->setCurrentIndex(0);
    MessageList *list = form.ListBox1;
    const qint64 planted = qMin<qint64>(1000, lines / 2);
    const QByteArray needle = platform::encode1251(u"Пароль от склада: Ёлка-2026");
    fillWithPlanted(list, lines, planted, needle);
    const LineStore &store = list->lineModel()->store();
    const QByteArrayView plantedLine = store.line(planted);
    const char *expected = plantedLine.data() + plantedLine.indexOf(needle);
    if (plantedLine.indexOf(needle) < 0) {
        failRun("find-10m: the planted line is not in the list");
        return out;
    }
    out.floorMs = memmemFloorMs(store, needle, expected);

    out.idleStallMs = idleStallMs();

    form.openFindBar();
    FindBar *bar = form.findBar(0);
    // A different spelling each run, so each starts afresh from the newest end.
    const QString queries[] = {QStringLiteral("ПАРОЛЬ ОТ СКЛАДА: ёлка"), QStringLiteral("пароль от склада: ЁЛКА"),
                               QStringLiteral("пАРОЛЬ оТ сКЛАДА: ёЛКА")};
    double best = -1, worstStall = 0;
    for (int run = 0; run < runs; ++run) {
        list->clearSelection();
        bar->queryField()->setText(queries[run % 3]);
        settle(50);
        const Search search = searchWithEnter(bar, 60000);
        if (search.row != planted || list->currentIndex().row() != planted) {
            failRun("find-10m: the search ended on row %d, the line is on row %lld", search.row, qlonglong(planted));
            return out;
        }
        best = best < 0 ? search.ms : qMin(best, search.ms);
        worstStall = qMax(worstStall, search.stallMs);
        settle(50);
    }
    out.findMs = best;
    out.stallMs = worstStall;
    bar->close();
    return out;
}

LongQueryFigures measureLongQueryFind(TForm1 &form, qint64 lines)
{
    LongQueryFigures out;
    form.PageControl1->setCurrentIndex(0);
    MessageList *list = form.ListBox1;
    const qint64 planted = qMin<qint64>(1000, lines / 2);
    // A text none of the chat lines holds, 1 MB of it.
    const QString sentence = QStringLiteral("Пароль от склада: Ёлка-2026; ");
    QString text;
    text.reserve(1 << 20);
    while (text.size() < (1 << 20))
        text += sentence;
    text.truncate(1 << 20);
    fillWithPlanted(list, lines, planted, platform::encode1251(text));
    out.idleStallMs = idleStallMs();

    form.activateWindow();
    form.openFindBar();
    FindBar *bar = form.findBar(0);
    auto *field = bar->queryField();
    settle(50);
    // Pasted as a user pastes, then a key typed and taken back.
    const QString query = text.toUpper();
    QGuiApplication::clipboard()->setText(query);
    qint64 start = nowNs();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    field->repaint();
    out.pasteMs = double(nowNs() - start) / 1e6;
    QGuiApplication::clipboard()->clear();
    if (field->text() != query) {
        failRun("find-1m-pattern: the paste did not fill the find field");
        return out;
    }
    start = nowNs();
    QTest::keyClick(field, 'x');
    field->repaint();
    QTest::keyClick(field, Qt::Key_Backspace);
    field->repaint();
    out.keyMs = double(nowNs() - start) / 1e6;
    if (field->text() != query) {
        failRun("find-1m-pattern: a key in the find field did not type or was not taken back");
        return out;
    }
    settle(50);

    list->clearSelection();
    const Search search = searchWithEnter(bar, 60000);
    if (search.row != planted || list->currentIndex().row() != planted) {
        failRun("find-1m-pattern: the search ended on row %d (-2: no answer in 60 s), the line is on row %lld",
                search.row, qlonglong(planted));
        return out;
    }
    out.findMs = search.ms;
    out.stallMs = search.stallMs;

    // One byte longer than each chat line: only the long line can hold it, and it does not. Its
    // first 39 bytes are the end of a line and the start of the next, and its first and last
    // bytes fit at every line's end: a search that looks across lines compares much in vain.
    const QString longer = QStringLiteral("В 18:30, БЕРИТЕ РАЦИИ И КАРТЫ; OK? 0000ЖЖЖЖЖЖЖЖЖв");
    field->setText(longer);
    settle(50);
    const Search none = searchWithEnter(bar, 60000);
    if (none.row != -1 || bar->status() != FindBar::notFoundText()) {
        failRun("find-1m-pattern: a query longer than every chat line ended on row %d with \"%s\"", none.row,
                qPrintable(bar->status()));
        return out;
    }
    out.longerMs = none.ms;
    out.longerStallMs = none.stallMs;
    bar->close();
    return out;
}
