// tagchat-bench: drives the real window against a local server and prints one line per figure,
// each with a floor measured in the same run (see measure.h for the line's form).
#include "dialogs.h"
#include "feeder.h"
#include "measure.h"
#include "startup.h"

#include "Unit1.h"
#include "session.h"
#include "cp1251.h"
#include "linestore.h"
#include "messagelist.h"
#include "rawlabel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTcpSocket>

#include <atomic>
#include <cstdio>
#include <sys/ioctl.h>
#include <thread>

namespace {

// Reads seen by whichever client is being measured, counted after its own read handling.
std::atomic<qint64> g_reads {0};

void progress(const char *what)
{
    std::fprintf(stderr, "[bench] %s\n", what);
    std::fflush(stderr);
}

// One side of a measured connection: the real window, or a bare socket as the floor.
class Reader : public QObject {
public:
    std::function<void()> onRead; // runs after the reader has handled a read
    qint64 bareBytes = 0;

    virtual bool open(Feeder &feeder) = 0;
    // Bytes that have reached this side and wait for the reader to take them.
    virtual qint64 heldBack() const = 0;
    bool drained(const Feeder &feeder) const { return feeder.unsent() == 0 && heldBack() == 0; }

protected:
    static qint64 inKernel(qintptr fd)
    {
        int inQueue = 0;
        ::ioctl(int(fd), FIONREAD, &inQueue);
        return inQueue;
    }
    void readHandled()
    {
        g_reads.fetch_add(1, std::memory_order_release);
        if (onRead)
            onRead();
    }
    void hook(QTcpSocket *socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { readHandled(); });
    }
};

class WindowReader : public Reader {
public:
    TForm1 form;
    Dialogs dialogs; // answers the nickname prompt, reads and closes any error box

    WindowReader()
    {
        dialogs.answers = {{QStringLiteral("bench"), true, {}}};
        form.show();
    }
    bool open(Feeder &feeder) override
    {
        auto accepted = feeder.post([](Feeder &f) { f.accept(); });
        form.Edit1->setText(QStringLiteral("127.0.0.1"));
        form.Edit2->setText(QString::number(feeder.port()));
        form.Button2->click(); // the nickname prompt is answered from inside
        if (!Feeder::wait(accepted, 5000) || !waitUntil([&] { return form.session()->active(); }, 5000))
            return false;
        // After the window's own read handler.
        connect(form.session(), &chat::Session::blockReceived, this, [this] { readHandled(); });
        waitUntil([] { return false; }, 100); // presence and nickname go out, the window settles
        return true;
    }
    qint64 heldBack() const override { return inKernel(form.session()->socket().descriptor()); }
    qint64 lines() const
    {
        qint64 n = 0;
        for (const auto &c : form.channels())
            n += c.list->count();
        return n;
    }
};

class BareReader : public Reader {
public:
    QTcpSocket bare;
    bool open(Feeder &feeder) override
    {
        auto accepted = feeder.post([](Feeder &f) { f.accept(); });
        bare.connectToHost(QHostAddress::LocalHost, feeder.port());
        if (!Feeder::wait(accepted, 5000) || !waitUntil([&] { return bare.state() == QAbstractSocket::ConnectedState; }, 5000))
            return false;
        connect(&bare, &QTcpSocket::readyRead, this, [this] { bareBytes += bare.readAll().size(); });
        hook(&bare);
        return true;
    }
    qint64 heldBack() const override { return inKernel(bare.socketDescriptor()) + bare.bytesAvailable(); }
};

// What people type, in Windows-1251: Russian words, digits, a Latin word now and then.
const QByteArray kChatText = platform::encode1251(
    u"Привет всем! Сбор у штаба в 18:30, берите рации и карты. Вторая группа идёт через мост, ok? ");

// ---- receive: paced blocks, each its own read ----------------------------------------------

// The feeder writes a block and waits until the reader has handled it before it writes the next,
// so each block is a read of its own. Returns nanoseconds per block, or a negative value on failure.
double pacedBlocks(Feeder &feeder, const QByteArray &tag, int bodySize, qint64 count)
{
    g_reads.store(0);
    std::atomic<qint64> elapsed {-1};
    const bool ran = feeder.run([&](Feeder &f) {
        f.drainInput();
        QByteArray block = tag + "00000000 ";
        while (block.size() < tag.size() + bodySize)
            block += kChatText;
        block.truncate(tag.size() + bodySize);
        const qint64 start = nowNs();
        for (qint64 i = 0; i < count; ++i) {
            // A different text each time, as in a real conversation.
            qint64 v = i;
            for (int d = 0; d < 8; ++d, v /= 10)
                block[tag.size() + 7 - d] = char('0' + v % 10);
            if (!f.writeAll(block.constData(), block.size()))
                return;
            const qint64 deadline = nowNs() + 10'000'000'000;
            while (g_reads.load(std::memory_order_acquire) <= i) {
                if (nowNs() > deadline)
                    return;
                std::this_thread::yield();
            }
        }
        elapsed = nowNs() - start;
    }, 900000);
    if (!ran || elapsed < 0)
        return -1;
    return double(elapsed) / double(count);
}

// ---- flood ---------------------------------------------------------------------------------

struct FloodFigures {
    double stallMs = -1;
    double mbPerSec = 0;
};

QByteArray floodPattern()
{
    QByteArray chunk;
    chunk.reserve(1 << 20);
    for (int i = 0; chunk.size() < (1 << 20) - 80; ++i)
        chunk += "#chat1 \xCF\xF0\xE8\xE2\xE5\xF2 flood line " + QByteArray::number(i).rightJustified(7, '0')
                 + " lorem ipsum dolor sit amet\r\n";
    return chunk;
}

FloodFigures flood(Feeder &feeder, Reader &reader, qint64 totalBytes)
{
    FloodFigures out;
    Probe probe(10);
    probe.start();
    const qint64 start = nowNs();
    auto sent = feeder.post([totalBytes](Feeder &f) {
        const QByteArray chunk = floodPattern();
        for (qint64 done = 0; done < totalBytes;) {
            const qint64 n = qMin<qint64>(chunk.size(), totalBytes - done);
            if (!f.writeAll(chunk.constData(), n))
                return;
            done += n;
        }
    });
    if (!Feeder::wait(sent, 120000) || !waitUntil([&] { return reader.drained(feeder); }, 60000))
        return out;
    probe.stop();
    out.stallMs = probe.worstLateMs();
    out.mbPerSec = double(totalBytes) / 1e6 / (double(nowNs() - start) / 1e9);
    return out;
}

// ---- one huge read -------------------------------------------------------------------------

struct BigBlockFigures {
    double answerMs = -1;
    double stallMs = -1;
    qint64 piledBytes = 0; // what waited while the reader was held back, taken by its next read
};

// Data piles up while the reader is busy inside a read (as behind a box opened by a handler):
// the socket keeps taking it into its buffer but cannot announce it until the handler returns.
// The next read then finds all of it at once.
BigBlockFigures bigBlock(Feeder &feeder, Reader &reader, qint64 total, const std::function<bool()> &shown,
                         QWidget *paintedWidget)
{
    BigBlockFigures out;
    constexpr int kTrailer = 16;
    std::atomic<bool> stalled {false};
    bool armed = true;
    // The window's socket leaves what waits in the system, which holds a few megabytes; a bare
    // Qt socket gathers all of it in its own buffer. Either way the next read takes what is held.
    bool stallOver = false;
    qint64 piledBytes = 0;
    reader.onRead = [&] {
        if (!armed)
            return;
        armed = false;
        stalled = true;
        qint64 last = -1;
        QElapsedTimer still;
        still.start();
        waitUntil([&] {
            const qint64 held = reader.heldBack();
            if (held >= total - kTrailer)
                return true;
            if (held != last) {
                last = held;
                still.restart();
            }
            return still.elapsed() > 300;
        }, 60000);
        piledBytes = reader.heldBack();
        stallOver = true;
    };
    auto piled = feeder.post([&, total](Feeder &f) {
        f.drainInput();
        QByteArray body = "#chat2";
        while (body.size() < total - kTrailer)
            body += "\xC1\xEE\xEB\xFC\xF8\xEE\xE9 \xE1\xEB\xEE\xEA big block line " + QByteArray::number(body.size()) + "\r\n";
        body.truncate(total - kTrailer);
        f.writeAll("#chat1before", 12);
        while (!stalled.load())
            std::this_thread::yield();
        f.writeAll(body.constData(), body.size());
    });
    if (!waitUntil([&] { return stallOver; }, 60000) || !Feeder::wait(piled, 60000)) {
        std::fprintf(stderr, "[bench] big block: the data did not arrive\n");
        return out;
    }
    reader.onRead = nullptr;
    std::fprintf(stderr, "[bench] big block: %.1f MB held back at once\n", double(piledBytes) / 1e6);
    out.piledBytes = piledBytes;
    waitUntil([] { return false; }, 100);

    // Answering again: the block is filed and shown, and a timer tick gets through.
    bool painted = paintedWidget == nullptr;
    struct PaintWatch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && onPaint)
                onPaint();
            return false;
        }
    } watch;
    watch.onPaint = [&] {
        if (shown())
            painted = true;
    };
    if (paintedWidget)
        paintedWidget->installEventFilter(&watch);
    std::atomic<qint64> sentAt {0};
    qint64 answeredAt = 0;
    Probe probe(1);
    probe.onTick = [&] {
        if (!answeredAt && sentAt && shown() && painted)
            answeredAt = nowNs();
    };
    probe.start();
    auto trailer = feeder.post([&](Feeder &f) {
        sentAt = nowNs();
        f.writeAll("0123456789abcde\n", kTrailer);
    });
    Feeder::wait(trailer, 10000);
    if (!waitUntil([&] { return answeredAt != 0; }, 30000))
        std::fprintf(stderr, "[bench] big block: no answer (shown %d, painted %d)\n", int(shown()), int(painted));
    probe.stop();
    if (paintedWidget)
        paintedWidget->removeEventFilter(&watch);
    if (answeredAt) {
        out.answerMs = double(answeredAt - sentAt) / 1e6;
        out.stallMs = probe.worstLateMs();
    }
    return out;
}

// ---- a very long list ----------------------------------------------------------------------

// Lines of one size, each with its number in front; one buffer rewritten, so making a line costs
// next to nothing beside what is measured.
class NumberedLines {
public:
    explicit NumberedLines(int size) : m_line(size, ' ')
    {
        for (int i = 12; i < size; ++i)
            m_line[i] = char('a' + i % 26);
    }
    QByteArrayView operator()(qint64 n)
    {
        for (int d = 11; d >= 0; --d, n /= 10)
            m_line[d] = char('0' + n % 10);
        return m_line;
    }

private:
    QByteArray m_line;
};

// Time from asking the list to show its last line until that is painted.
double scrollToEndMs(MessageList *list)
{
    bool painted = false;
    struct PaintWatch : QObject {
        bool *painted;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                *painted = true;
            return false;
        }
    } watch;
    watch.painted = &painted;
    list->scrollToTop();
    waitUntil([] { return false; }, 50);
    list->viewport()->installEventFilter(&watch);
    const qint64 start = nowNs();
    list->scrollTo(list->lineModel()->index(list->count() - 1), QAbstractItemView::PositionAtBottom);
    waitUntil([&] { return painted; }, 10000);
    const qint64 end = nowNs();
    list->viewport()->removeEventFilter(&watch);
    return painted ? double(end - start) / 1e6 : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const std::optional<int> child = runStartupChild(argc, argv))
        return *child;
    QApplication app(argc, argv);
    // Smaller runs for trying the benchmark itself: TAGCHAT_BENCH_SCALE=0.1 and so on.
    const double scale = qEnvironmentVariableIsSet("TAGCHAT_BENCH_SCALE") ? qgetenv("TAGCHAT_BENCH_SCALE").toDouble() : 1.0;
    auto scaled = [scale](qint64 n) { return qMax<qint64>(1, qint64(double(n) * scale)); };
    // One part only, for profiling: TAGCHAT_BENCH_ONLY=receive (startup, receive, flood, history,
    // big-block, lines).
    const QByteArray only = qgetenv("TAGCHAT_BENCH_ONLY");
    auto want = [&only](const char *part) { return only.isEmpty() || only == part; };
    Feeder feeder;
    int failures = 0;
    auto failed = [&failures](const char *what) {
        std::fprintf(stderr, "[bench] FAILED: %s\n", what);
        ++failures;
    };

    if (want("startup")) {
        progress("startup");
        const StartupFigures s = measureStartup(QCoreApplication::applicationFilePath(), 7);
        printFigure("startup", s.windowMs, s.bareMs, "ms");
    }

    if (want("receive")) {
        progress("receive");
        const qint64 blocks = scaled(100000);
        WindowReader window;
        if (!window.open(feeder)) {
            failed("connect");
        } else {
            // The feeder serves one connection at a time, the newest: the window first, then the floor.
            pacedBlocks(feeder, "#chat2", 100, 1000); // warm-up
            const qint64 before = window.form.ListBox2->count();
            const double windowNs = pacedBlocks(feeder, "#chat2", 100, blocks);
            const qint64 filed = window.form.ListBox2->count() - before;
            if (filed != blocks)
                std::fprintf(stderr, "[bench] receive: %lld blocks filed for %lld sent\n", qlonglong(filed), qlonglong(blocks));
            BareReader floorReader;
            floorReader.open(feeder);
            pacedBlocks(feeder, "#chat2", 100, 1000);
            const double bareNs = pacedBlocks(feeder, "#chat2", 100, blocks);
            if (windowNs < 0 || bareNs < 0)
                failed("receive");
            else
                printFigure("receive", windowNs / 1000, bareNs / 1000, "µs/block", 2);
        }
    }

    if (want("flood")) {
        progress("flood");
        const qint64 bytes = scaled(100'000'000);
        FloodFigures windowFlood, bareFlood;
        {
            WindowReader window;
            if (window.open(feeder)) {
                windowFlood = flood(feeder, window, bytes);
                qsizetype largest = 0;
                for (const auto &c : window.form.channels())
                    for (qsizetype i = 0; i < c.list->lineModel()->store().size(); ++i)
                        largest = qMax(largest, c.list->lineModel()->store().line(i).size());
                std::fprintf(stderr, "[bench] flood: %lld reads, the largest %.1f MB\n", qlonglong(window.lines()),
                             double(largest) / 1e6);
            }
        }
        {
            BareReader bare;
            if (bare.open(feeder))
                bareFlood = flood(feeder, bare, bytes);
        }
        if (windowFlood.stallMs < 0 || bareFlood.stallMs < 0) {
            failed("flood");
        } else {
            printFigure("flood-stall", windowFlood.stallMs, bareFlood.stallMs, "ms");
            printFigure("flood-rate", windowFlood.mbPerSec, bareFlood.mbPerSec, "MB/s");
        }
    }

    if (want("history")) {
        progress("history");
        const qint64 lines = scaled(1000000);
        constexpr int kLineBytes = 60;
        WindowReader window;
        if (!window.open(feeder)) {
            failed("connect");
        } else {
            const LineStore &store = window.form.ListBox2->lineModel()->store();
            waitUntil([] { return false; }, 100);
            const qint64 rssBefore = residentBytes();
            const qint64 storeBefore = store.memoryUsed();
            const double ns = pacedBlocks(feeder, "#chat2", kLineBytes, lines);
            waitUntil([] { return false; }, 200); // layout and paint catch up
            const qint64 rssAfter = residentBytes();
            if (ns < 0 || window.form.ListBox2->count() != lines) {
                failed("history");
            } else {
                printFigure("history", double(rssAfter - rssBefore) / double(lines), kLineBytes, "bytes/line");
                printFigure("history-store", double(store.memoryUsed() - storeBefore) / double(lines), kLineBytes,
                            "bytes/line");
                std::fprintf(stderr, "[bench] history: %.1f µs per line received\n", ns / 1000);
            }
        }
    }

    if (want("big-block")) {
        progress("big block");
        const qint64 total = 16 << 20;
        BigBlockFigures windowBig, bareBig;
        {
            WindowReader window;
            if (window.open(feeder)) {
                MessageList *list = window.form.ListBox2;
                const qint64 before = list->count();
                windowBig = bigBlock(feeder, window, total, [&] { return list->count() > before; },
                                     window.form.Label6);
                // The next read took at least everything that had waited, as one line.
                if (windowBig.answerMs >= 0
                    && (list->count() <= before || list->lineModel()->store().line(before).size() + 6 < windowBig.piledBytes
                        || windowBig.piledBytes <= 0))
                    std::fprintf(stderr, "[bench] big block: not filed or shown whole\n");
            }
        }
        {
            BareReader bare;
            if (bare.open(feeder)) {
                const qint64 before = bare.bareBytes;
                bareBig = bigBlock(feeder, bare, total, [&] { return bare.bareBytes >= before + total + 12; }, nullptr);
            }
        }
        if (windowBig.answerMs < 0 || bareBig.answerMs < 0) {
            failed("big block");
        } else {
            printFigure("big-block", windowBig.answerMs, bareBig.answerMs, "ms");
            printFigure("big-block-stall", windowBig.stallMs, bareBig.stallMs, "ms");
        }
    }

    if (want("lines")) {
        progress("ten million lines");
        const qint64 lines = scaled(10'000'000);
        constexpr int kLineBytes = 32;
        // Floor: the store by itself.
        NumberedLines line(kLineBytes);
        double storeNs = 0;
        {
            LineStore store;
            const qint64 start = nowNs();
            for (qint64 i = 0; i < lines; ++i)
                store.append(line(i), 0);
            storeNs = double(nowNs() - start) / double(lines);
        }
        WindowReader window; // not connected: the list is filled directly
        window.form.PageControl1->setCurrentIndex(0);
        MessageList *small = window.form.ListBox1;
        for (int i = 0; i < 1000; ++i)
            small->appendLine(line(i));
        waitUntil([] { return false; }, 100);
        const double smallScrollMs = scrollToEndMs(small);

        window.form.PageControl1->setCurrentIndex(2);
        MessageList *list = window.form.ListBox3;
        waitUntil([] { return false; }, 100);
        const qint64 rssBefore = residentBytes();
        const qint64 start = nowNs();
        QElapsedTimer sinceEvents;
        sinceEvents.start();
        double worstAppendMs = 0;
        for (qint64 i = 0; i < lines; ++i) {
            const qint64 t = nowNs();
            list->appendLine(line(i));
            worstAppendMs = qMax(worstAppendMs, double(nowNs() - t) / 1e6);
            if (sinceEvents.elapsed() >= 10) { // the window keeps painting meanwhile
                QCoreApplication::processEvents();
                sinceEvents.restart();
            }
        }
        waitUntil([] { return false; }, 100);
        const double appendNs = double(nowNs() - start) / double(lines);
        const qint64 rssAfter = residentBytes();
        const double bigScrollMs = scrollToEndMs(list);
        const bool atEnd = list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum()
                           && list->verticalScrollBar()->maximum() > 0;
        if (bigScrollMs < 0 || smallScrollMs < 0 || !atEnd) {
            failed("ten million lines");
        } else {
            printFigure("append-10m", appendNs, storeNs, "ns/line");
            printFigure("scroll-10m", bigScrollMs, smallScrollMs, "ms", 2);
            printFigure("history-10m", double(rssAfter - rssBefore) / double(lines), kLineBytes, "bytes/line");
            std::fprintf(stderr, "[bench] worst single append: %.3f ms\n", worstAppendMs);
        }
    }
    return failures ? 1 : 0;
}
