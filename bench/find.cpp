#include "find.h"
#include "localserver.h" // waitUntil()
#include "measure.h"
#include "paint.h"   // ChatLines
#include "verdict.h"

#include "Unit1.h"
#include "cp1251.h"
#include "findbar.h"
#include "messagelist.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabWidget>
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

} // namespace

FindFigures measureFind(TForm1 &form, qint64 lines, int runs)
{
    FindFigures out;
    form.PageControl1->setCurrentIndex(0);
    MessageList *list = form.ListBox1;
    const qint64 planted = qMin<qint64>(1000, lines / 2);
    const QByteArray needle = platform::encode1251(u"Пароль от склада: Ёлка-2026");
    ChatLines line(48);
    for (qint64 i = 0; i < lines; ++i) {
        if (i == planted)
            list->appendLine(line(i).toByteArray() + needle);
        else
            list->appendLine(line(i));
    }
    settle(200);
    const LineStore &store = list->lineModel()->store();
    const QByteArrayView plantedLine = store.line(planted);
    const char *expected = plantedLine.data() + plantedLine.indexOf(needle);
    if (plantedLine.indexOf(needle) < 0) {
        failRun("find-10m: the planted line is not in the list");
        return out;
    }
    out.floorMs = memmemFloorMs(store, needle, expected);

    Probe idle(1);
    idle.start();
    settle(300);
    idle.stop();
    out.idleStallMs = idle.worstLateMs();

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
        int found = -2;
        QEventLoop loop;
        QObject::connect(bar, &FindBar::searchFinished, &loop, [&](int row) {
            found = row;
            loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        Probe probe(1);
        probe.start();
        const qint64 start = nowNs();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(bar->queryField(), &enter);
        if (found == -2)
            loop.exec();
        const double ms = double(nowNs() - start) / 1e6;
        probe.stop();
        QObject::disconnect(bar, &FindBar::searchFinished, &loop, nullptr);
        if (found != planted || list->currentIndex().row() != planted) {
            failRun("find-10m: the search ended on row %d, the line is on row %lld", found, qlonglong(planted));
            return out;
        }
        best = best < 0 ? ms : qMin(best, ms);
        worstStall = qMax(worstStall, probe.worstLateMs());
        settle(50);
    }
    out.findMs = best;
    out.stallMs = worstStall;
    bar->close();
    return out;
}
