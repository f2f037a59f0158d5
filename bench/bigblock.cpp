/*
 * Times how soon the window answers after its read handler has held the socket back while a block
 * piled up. Two threads take turns: the handler on the main thread raises an atomic flag at the
 * first small read, the feeder's job spins on that flag and then writes the block, and the handler
 * returns once the system holds the block or its share stops growing. The next read files the
 * block, and the label's paint leads to the end time. The floors are timed last, after the
 * connection has drained.
 */
#include "bigblock.h"
#include "floor.h"
#include "flood.h"
#include "localserver.h" // waitUntil()
#include "measure.h"
#include "verdict.h"

#include "Unit1.h"
#include "linestore.h"
#include "messagelist.h"
#include "rawlabel.h"
#include "session.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <sys/ioctl.h>
#include <thread>

namespace {

// Bytes that have arrived for the window's socket and that it has not read yet.
qint64 inKernel(const TForm1 &form)
{
    int n = 0;
    ::ioctl(int(form.session()->socket().descriptor()), FIONREAD, &n);
    return n;
}

} // namespace

BigBlockFigures measureBigBlock(Feeder &feeder, TForm1 &form, qint64 total)
{
    BigBlockFigures out;
    constexpr int kTag = 6;
    const FloodPattern warm = longLines();
    // Both halves are needed: unsent() reaches 0 when the window's system has acknowledged
    // everything, which can be before the window has read it.
    if (flood(feeder, warm.chunk, 256 << 20, [&] { return feeder.unsent() == 0 && inKernel(form) == 0; }).stallMs < 0) {
        failRun("big block: the warming flood was not taken");
        return out;
    }
    waitUntil([] { return false; }, 200);

    MessageList *list = form.ListBox2;
    const int before = list->count();
    std::atomic<bool> stalled {false};
    bool armed = true, stallOver = false;
    qint64 stallEndNs = 0;
    Probe probe(1);
    // After the window's own read handler: the first read after arming holds the socket back.
    const QMetaObject::Connection hook = QObject::connect(form.session(), &chat::Session::blockReceived, &form, [&] {
        // Cleared before the wait below, which serves events, so the handler holds back one read
        // and lets the big one straight through.
        if (!armed)
            return;
        armed = false;
        stalled = true;
        qint64 last = -1;
        QElapsedTimer still;
        still.start();
        waitUntil([&] {
            const qint64 held = inKernel(form);
            if (held >= total)
                return true;
            if (held != last) {
                last = held;
                still.restart();
            }
            // The held amount may stop short of total when the receive buffer is full, so 300 ms
            // without growth also ends the wait.
            return still.elapsed() > 300;
        }, 60000);
        out.heldBytes = inKernel(form);
        stallOver = true;
        // The probe and the clock start only here, so the time spent holding back is not counted.
        probe.start();
        stallEndNs = nowNs();
    });
    auto piled = feeder.post([&, total](Feeder &f) {
        f.drainInput();
        QByteArray body = "#chat2";
        while (body.size() < total)
            body += "\xC1\xEE\xEB\xFC\xF8\xEE\xE9 \xE1\xEB\xEE\xEA big block line " + QByteArray::number(body.size()) + "\r\n";
        body.truncate(total);
        // Twelve bytes, a 6-byte tag and "before"; tagged for another page, so it does not raise
        // the count that the paint watch compares.
        f.writeAll("#chat1before", 12);
        while (!stalled.load())
            std::this_thread::yield();
        f.writeAll(body.constData(), body.size());
    });

    // Answering again: the read is filed, the label showing it is painted, and the loop gets to
    // the next posted event.
    struct PaintWatch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && onPaint)
                onPaint();
            return false;
        }
    } watch;
    qint64 answeredNs = 0;
    bool posted = false;
    watch.onPaint = [&] {
        // Paints during the hold, or before the block is a row of the list, do not count, and only
        // the first one after that does.
        if (stallOver && !posted && list->count() > before) {
            posted = true;
            QMetaObject::invokeMethod(&watch, [&] { answeredNs = nowNs(); }, Qt::QueuedConnection);
        }
    };
    form.Label6->installEventFilter(&watch);
    const bool over = waitUntil([&] { return stallOver; }, 60000);
    const bool answered = over && waitUntil([&] { return answeredNs != 0; }, 30000);
    probe.stop();
    form.Label6->removeEventFilter(&watch);
    QObject::disconnect(hook);
    if (!Feeder::wait(piled, 60000) || !waitUntil([&] { return feeder.unsent() == 0 && inKernel(form) == 0; }, 60000)) {
        failRun("big block: the block was not taken");
        return out;
    }
    if (!over || !answered) {
        failRun("big block: %s", !over ? "the held-back read never came" : "the read was never painted");
        return out;
    }
    // The list keeps a line without its tag: a read of 1000000 bytes is stored as 999994, and the
    // 6 are added back.
    out.readBytes = list->lineModel()->store().line(before).size() + kTag;
    // More than was held is fine, since bytes can still arrive after the handler returns; less
    // means the block was split over several reads.
    if (out.readBytes < out.heldBytes) {
        failRun("big block: the read took %lld bytes of the %lld the system held", qlonglong(out.readBytes),
                qlonglong(out.heldBytes));
        return out;
    }
    out.answerMs = double(answeredNs - stallEndNs) / 1e6;
    out.stallMs = probe.worstLateMs();
    out.copyMs = freshCopyMs(out.readBytes);
    // The window also shows the block in the raw label: the floor shows the same lines in a stock
    // label of the same face.
    out.labelMs = stockLabelMs(*form.Label6, form.Label6->text(), 9);
    if (out.labelMs < 0)
        failRun("big block: the stock label never painted");
    return out;
}

double stockLabelMs(const QLabel &like, const QString &text, int runs)
{
    QWidget window;
    window.resize(like.window()->size());
    window.setFont(like.window()->font());
    auto *label = new QLabel(&window);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setAlignment(like.alignment());
    label->setFont(like.font());
    label->move(like.mapTo(like.window(), QPoint()));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000))
        return -1;
    PaintCounter painted(label);
    QList<double> ms;
    for (int i = 0; i < runs; ++i) {
        // Emptied and painted outside the timed part, so each run's setText is a real change that
        // needs a new layout.
        label->clear();
        label->adjustSize();
        label->repaint();
        const int before = painted.paints;
        const qint64 start = nowNs();
        label->setText(text);
        label->adjustSize();
        label->repaint();
        const qint64 end = nowNs();
        if (painted.paints == before)
            return -1;
        ms.append(double(end - start) / 1e6);
    }
    return median(ms);
}
