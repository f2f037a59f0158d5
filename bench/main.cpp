// tagchat-bench: drives the real window against a local server and prints one line per figure,
// each with a floor measured in the same run (see measure.h for the line's form).
#include "bigblock.h"
#include "compose.h"
#include "dialogs.h"
#include "display.h"
#include "feeder.h"
#include "find.h"
#include "flood.h"
#include "idle.h"
#include "floor.h"
#include "latency.h"
#include "measure.h"
#include "paint.h"
#include "startup.h"
#include "startup_replay.h"
#include "verdict.h"

#include "Unit1.h"
#include "session.h"
#include "socketsys.h"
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
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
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
        const QSize designed = form.size();
        form.show();
        if (!mappedAtSize(form, designed))
            failRun("the window was not mapped at its designed size");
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

// The floor: a bare C read loop on the same stream, on a thread of its own (floor.h).
class CReader : public Reader {
public:
    BareStream stream;
    int receiveBuffer = 0; // the system's own unless set
    bool open(Feeder &feeder) override
    {
        auto accepted = feeder.post([](Feeder &f) { f.accept(); });
        return stream.connectTo(feeder.port(), receiveBuffer) && Feeder::wait(accepted, 5000);
    }
    void start(BareStream::Mode mode) { stream.start(mode, [this] { readHandled(); }); }
    qint64 heldBack() const override { return stream.inKernel(); }
};

// The receive floor: what the client's socket does for a read, and nothing after it, on the same
// thread and event loop as the window: a socket notifier, the count the system holds, one recv().
class NotifierReader : public Reader {
public:
    BareStream stream; // only its connection: no thread of its own
    qint64 reads = 0;
    bool open(Feeder &feeder) override
    {
        auto accepted = feeder.post([](Feeder &f) { f.accept(); });
        if (!stream.connectTo(feeder.port()) || !Feeder::wait(accepted, 5000))
            return false;
        m_notifier = std::make_unique<QSocketNotifier>(stream.descriptor(), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            const qint64 n = qMax<qint64>(inKernel(stream.descriptor()), 1);
            if (qint64(m_buffer.size()) < n)
                m_buffer.resize(qsizetype(n));
            const ssize_t got = ::recv(stream.descriptor(), m_buffer.data(), size_t(n), MSG_DONTWAIT);
            if (got <= 0)
                return;
            bareBytes += got;
            ++reads;
            m_notifier->setEnabled(false); // as the client's socket does around its handler
            readHandled();
            m_notifier->setEnabled(true);
        });
        return true;
    }
    qint64 heldBack() const override { return stream.inKernel(); }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_buffer;
};

// What people type, in Windows-1251: Russian words, digits, a Latin word now and then.
const QByteArray kChatText = platform::encode1251(
    u"Привет всем! Сбор у штаба в 18:30, берите рации и карты. Вторая группа идёт через мост, ok? ");

// ---- receive: paced blocks, each its own read ----------------------------------------------

// A tag and a chat text of bodySize bytes, numbered: a different text each time, as in a real
// conversation.
class NumberedBlock {
public:
    NumberedBlock(const QByteArray &tag, int bodySize) : m_tagSize(int(tag.size())), m_block(tag + "00000000 ")
    {
        while (m_block.size() < tag.size() + bodySize)
            m_block += kChatText;
        m_block.truncate(tag.size() + bodySize);
    }
    const QByteArray &operator()(qint64 n)
    {
        for (int d = 0; d < 8; ++d, n /= 10)
            m_block[m_tagSize + 7 - d] = char('0' + n % 10);
        return m_block;
    }

private:
    int m_tagSize;
    QByteArray m_block;
};

// Waits on the feeder's thread until the reader has handled more than `handled` reads.
bool handledMoreThan(qint64 handled)
{
    const qint64 deadline = nowNs() + 10'000'000'000;
    while (g_reads.load(std::memory_order_acquire) <= handled) {
        if (nowNs() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The feeder writes a block and waits until the reader has handled it before it writes the next,
// so each block is a read of its own. Returns nanoseconds per block, or a negative value on failure.
double pacedBlocks(Feeder &feeder, const QByteArray &tag, int bodySize, qint64 count)
{
    g_reads.store(0);
    std::atomic<qint64> elapsed {-1};
    const bool ran = feeder.run([&](Feeder &f) {
        f.drainInput();
        NumberedBlock block(tag, bodySize);
        const qint64 start = nowNs();
        for (qint64 i = 0; i < count; ++i) {
            const QByteArray &b = block(i);
            if (!f.writeAll(b.constData(), b.size()) || !handledMoreThan(i))
                return;
        }
        elapsed = nowNs() - start;
    }, 900000);
    if (!ran || elapsed < 0)
        return -1;
    return double(elapsed) / double(count);
}

// Blocks to two readers in turn, each written once the reader before has handled the one before:
// the window and its floor see the same pacing, on the same thread, in the same state of the
// machine (the window's own painting falls between blocks of both). Each side's time runs from
// its block's write until its reader has handled it, on the feeder's clock. Nanoseconds per block
// for each, or negative values on failure.
struct PairedTimes {
    double firstNs = -1, secondNs = -1;
};
PairedTimes pacedPairs(Feeder &feeder, int firstFd, const QByteArray &tag, int bodySize, qint64 count)
{
    g_reads.store(0);
    std::atomic<qint64> first {-1}, second {-1};
    const bool ran = feeder.run([&](Feeder &f) {
        f.drainInput();
        NumberedBlock block(tag, bodySize);
        qint64 spent[2] = {0, 0}, handled = 0;
        for (qint64 i = 0; i < count; ++i) {
            const QByteArray &b = block(i);
            for (int side = 0; side < 2; ++side) {
                const qint64 start = nowNs();
                if (!Feeder::writeAll(side == 0 ? firstFd : f.connection(), b.constData(), b.size())
                    || !handledMoreThan(handled++))
                    return;
                spent[side] += nowNs() - start;
            }
        }
        first = spent[0];
        second = spent[1];
    }, 900000);
    if (!ran || first < 0 || second < 0)
        return {};
    return {double(first) / double(count), double(second) / double(count)};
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

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> child = runStartupChild(argc, argv))
        return *child;
    if (const std::optional<int> child = runStartupReplayChild(argc, argv))
        return *child;
    if (const std::optional<int> child = runIdleChild(argc, argv))
        return *child;
    const BenchDisplay display; // before the application, which reads the platform
    QApplication app(argc, argv);
    std::printf("platform: %s\n", qPrintable(display.description()));
    std::fflush(stdout);
    // Smaller runs for trying the benchmark itself: TAGCHAT_BENCH_SCALE=0.1 and so on.
    const double scale = qEnvironmentVariableIsSet("TAGCHAT_BENCH_SCALE") ? qgetenv("TAGCHAT_BENCH_SCALE").toDouble() : 1.0;
    auto scaled = [scale](qint64 n) { return qMax<qint64>(1, qint64(double(n) * scale)); };
    // One part only, for profiling: TAGCHAT_BENCH_ONLY=receive (startup, startup-replay, idle, receive, flood, keys, paint,
    // history, big-block, lines, compose, find; find-1m for the long query alone).
    const QByteArray only = qgetenv("TAGCHAT_BENCH_ONLY");
    auto want = [&only](const char *part) { return only.isEmpty() || only == part; };
    Feeder feeder;
    auto failed = [](const char *what) { failRun("%s", what); };

    if (want("startup")) {
        progress("startup");
        const StartupFigures s = measureStartup(QCoreApplication::applicationFilePath(), 21);
        printFigure("startup", s.windowMs, s.bareMs, "ms");
    }

    if (want("startup-replay")) {
        progress("startup-replay");
        // Against start-up without the log, in the same runs: the first frame that shows 1000
        // lines on every page read back from logs of 1 GB each (goal: 1.1x).
        const StartupReplayFigures r = measureStartupReplay(QCoreApplication::applicationFilePath(), 21);
        if (r.replayedMs >= 0) {
            printFigure("startup-replay", r.replayedMs, r.plainMs, "ms");
            printFigure("startup-replay-first-frame", r.firstFrameMs, r.plainMs, "ms");
        }
        // The same lines followed by 2 GB of zeros, as after a crash: what the log costs then
        // (goal: memory within a few MB of the start without it).
        const StartupReplayFigures z = measureStartupReplay(QCoreApplication::applicationFilePath(), 5, true);
        if (z.replayedMs >= 0) {
            printFigure("startup-replay-zeros", z.replayedMs, z.plainMs, "ms");
            printFigure("startup-replay-zeros-rss", z.logPeakMb, z.plainPeakMb, "MB");
        }
    }

    if (want("idle")) {
        progress("idle");
        const IdleFigures idle = measureIdle(QCoreApplication::applicationFilePath(), feeder, 10);
        if (idle.windowPerSec >= 0 && idle.barePerSec >= 0) {
            printFigure("idle-wakeups", idle.windowPerSec, idle.barePerSec, "/s", 2);
            if (idle.windowPerSec > idle.barePerSec + 0.1 + 1e-9)
                std::fprintf(stderr, "[bench] idle-wakeups: %.2f/s more than the bare window (goal 0.1/s)\n",
                             idle.windowPerSec - idle.barePerSec);
        }
    }

    if (want("receive")) {
        progress("receive");
        const qint64 blocks = scaled(100000);
        WindowReader window;
        NotifierReader floorReader;
        int windowFd = -1;
        // The feeder keeps the window's connection aside and serves the floor's as its current one.
        if (!window.open(feeder) || !feeder.run([&](Feeder &f) { windowFd = f.release(); }, 5000)
            || !floorReader.open(feeder)) {
            failed("receive: connect");
        } else {
            constexpr int kBody = 100;
            pacedPairs(feeder, windowFd, "#chat2", kBody, 1000); // warm-up
            const qint64 before = window.form.ListBox2->count(), readsBefore = floorReader.reads;
            const qint64 bytesBefore = floorReader.bareBytes;
            const PairedTimes t = pacedPairs(feeder, windowFd, "#chat2", kBody, blocks);
            const qint64 filed = window.form.ListBox2->count() - before, floorReads = floorReader.reads - readsBefore;
            const qint64 floorBytes = floorReader.bareBytes - bytesBefore;
            if (filed != blocks)
                failRun("receive: %lld blocks filed for %lld sent", qlonglong(filed), qlonglong(blocks));
            else if (floorReads != blocks || floorBytes != blocks * (6 + kBody))
                failRun("receive: the floor made %lld reads of %lld bytes for %lld blocks", qlonglong(floorReads),
                        qlonglong(floorBytes), qlonglong(blocks));
            else if (t.firstNs < 0 || t.secondNs < 0)
                failed("receive");
            else
                printFigure("receive", t.firstNs / 1000, t.secondNs / 1000, "µs/block", 2);
        }
        if (windowFd >= 0)
            ::close(windowFd);
    }

    if (want("flood")) {
        progress("flood");
        const qint64 bytes = scaled(100'000'000);
        // The worst of the three floods stands for them all in flood-stall and flood-rate.
        struct Worst {
            double value = -1, floor = 0;
        } stall, rate, keepRate, logStall, logRate;
        // The window and the floor that keeps its reads take turns over several floods, and each
        // stands for itself by its median: one flood is a tenth of a second, which one hiccup of the
        // machine moves by a fifth.
        constexpr int kFloodRounds = 5;
        for (const FloodPattern &pattern : {shortLines(), longLines(), mixedLines()}) {
            auto windowOnce = [&] {
                FloodFigures figures;
                WindowReader window;
                window.form.setHighlightWords(highlightWords());
                // The first page files every read that does not start on a tag: the busiest list, in front.
                window.form.PageControl1->setCurrentIndex(0);
                if (window.open(feeder)) {
                    g_reads.store(0);
                    figures = flood(feeder, pattern.chunk, bytes, [&] { return window.drained(feeder); });
                    if (figures.stallMs >= 0 && !filedWhole(window.form, g_reads.load(), bytes))
                        figures.stallMs = -1;
                }
                return figures;
            };
            // The floors: the same stream read into one buffer over and over, and kept as the window keeps it.
            auto floorOnce = [&](BareStream::Mode mode) {
                FloodFigures figures;
                CReader bare;
                // Keeping reads as the client does includes reading them as its socket does.
                if (mode == BareStream::Mode::KeepEveryRead)
                    bare.receiveBuffer = int(platform::sys::kReceiveBufferBytes);
                if (bare.open(feeder)) {
                    bare.start(mode);
                    figures = flood(feeder, pattern.chunk, bytes,
                                    [&] { return bare.drained(feeder) && bare.stream.bytesRead() >= bytes; });
                    bare.stream.stop();
                    if (figures.stallMs >= 0 && bare.stream.bytesRead() != bytes) {
                        failRun("flood-%s: the floor read %lld bytes of %lld", pattern.name,
                                qlonglong(bare.stream.bytesRead()), qlonglong(bytes));
                        figures.stallMs = -1;
                    }
                }
                return figures;
            };
            QList<double> windowRates, windowStalls, keepRates;
            bool allRan = true;
            for (int round = 0; round < kFloodRounds && allRan; ++round) {
                const FloodFigures w = windowOnce();
                const FloodFigures k = floorOnce(BareStream::Mode::KeepEveryRead);
                allRan = w.stallMs >= 0 && k.stallMs >= 0;
                windowRates << w.mbPerSec;
                windowStalls << w.stallMs;
                keepRates << k.mbPerSec;
            }
            const FloodFigures windowFlood {median(windowStalls), median(windowRates)};
            const FloodFigures keepFlood {0, median(keepRates)};
            const FloodFigures bareFlood = allRan ? floorOnce(BareStream::Mode::ReadUntilEmpty) : FloodFigures {};
            // The same flood with --log on: every line also goes to disk.
            FloodFigures logFlood;
            if (allRan) {
                QTemporaryDir logFolder;
                WindowReader window;
                window.form.setHighlightWords(highlightWords());
                window.form.enableLog(logFolder.path());
                window.form.PageControl1->setCurrentIndex(0);
                if (logFolder.isValid() && window.open(feeder)) {
                    g_reads.store(0);
                    logFlood = flood(feeder, pattern.chunk, bytes, [&] { return window.drained(feeder); });
                    if (logFlood.stallMs >= 0 && (!filedWhole(window.form, g_reads.load(), bytes)
                                                  || !loggedWhole(window.form, logFolder.path())))
                        logFlood.stallMs = -1;
                }
            }
            const QByteArray name = QByteArray("flood-") + pattern.name;
            if (!allRan || bareFlood.stallMs < 0 || logFlood.stallMs < 0) {
                failed(name.constData());
                continue;
            }
            printFigure(("flood-stall-" + QByteArray(pattern.name)).constData(), windowFlood.stallMs, bareFlood.stallMs, "ms");
            printFigure(("flood-rate-" + QByteArray(pattern.name)).constData(), windowFlood.mbPerSec, bareFlood.mbPerSec, "MB/s");
            printFigure(("flood-rate-keep-" + QByteArray(pattern.name)).constData(), windowFlood.mbPerSec, keepFlood.mbPerSec,
                        "MB/s");
            if (windowFlood.stallMs > stall.value)
                stall = {windowFlood.stallMs, bareFlood.stallMs};
            if (rate.value < 0 || windowFlood.mbPerSec / bareFlood.mbPerSec < rate.value / rate.floor)
                rate = {windowFlood.mbPerSec, bareFlood.mbPerSec};
            if (keepRate.value < 0 || windowFlood.mbPerSec / keepFlood.mbPerSec < keepRate.value / keepRate.floor)
                keepRate = {windowFlood.mbPerSec, keepFlood.mbPerSec};
            if (logFlood.stallMs > logStall.value)
                logStall = {logFlood.stallMs, bareFlood.stallMs};
            if (logRate.value < 0 || logFlood.mbPerSec / bareFlood.mbPerSec < logRate.value / logRate.floor)
                logRate = {logFlood.mbPerSec, bareFlood.mbPerSec};
        }
        if (stall.value >= 0) {
            printFigure("flood-stall", stall.value, stall.floor, "ms");
            printFigure("flood-rate", rate.value, rate.floor, "MB/s");
            printFigure("flood-rate-keep", keepRate.value, keepRate.floor, "MB/s");
        }
        if (logStall.value >= 0) {
            printFigure("flood-stall-log", logStall.value, logStall.floor, "ms");
            printFigure("flood-rate-log", logRate.value, logRate.floor, "MB/s");
        }
    }

    if (want("keys")) {
        progress("key latency");
        const int idleSamples = int(scaled(200)), floodSamples = int(scaled(100));
        const QByteArray mix = mixedLines().chunk;
        KeyLatency idle, busy;
        {
            WindowReader window;
            window.form.PageControl1->setCurrentIndex(0);
            if (window.open(feeder)) {
                idle = keyLatency(feeder, window.form.Edit3, idleSamples);
                busy = keyLatency(feeder, window.form.Edit3, floodSamples, mix, [&] { return window.drained(feeder); });
            }
        }
        const BareKeyLatency bare = bareKeyLatency(feeder, idleSamples, floodSamples, mix);
        if (idle.samples <= 0 || busy.samples <= 0 || bare.idle.samples <= 0 || bare.flood.samples <= 0) {
            failed("key latency: a key's bytes never reached the server");
        } else {
            printFigure("key-latency", idle.medianMs, bare.idle.medianMs, "ms", 2);
            printFigure("key-latency-p90", idle.p90Ms, bare.idle.p90Ms, "ms", 2);
            printFigure("key-latency-flood", busy.medianMs, bare.flood.medianMs, "ms", 2);
            printFigure("key-latency-flood-p90", busy.p90Ms, bare.flood.p90Ms, "ms", 2);
        }
    }

    if (want("paint")) {
        progress("paint");
        WindowReader window; // not connected: the lists are filled directly
        const PagePaintFigures paint = measurePagePaint(window.form, 20);
        if (paint.longMs < 0 || paint.shortMs < 0)
            failed("paint-2k: a repaint painted nothing");
        else
            printFigure("paint-2k", paint.longMs, paint.shortMs, "ms", 2);
        // Every row a mention with an address, against the same floor.
        if (paint.markedMs < 0)
            failed("paint-2k-marked: a row was no mention with an address, or a repaint painted nothing");
        else
            printFigure("paint-2k-marked", paint.markedMs, paint.shortMs, "ms", 2);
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
        // The answer is the read filed, its page painted and the raw label showing it: the floor is
        // a copy of the read, a repaint of a page of 2 KB lines, as paint-2k measures it, and a
        // stock label of the same face showing the same lines, in this run.
        double pageMs = -1;
        {
            WindowReader painted; // not connected: the lists are filled directly
            pageMs = measurePagePaint(painted.form, 20).longMs;
        }
        WindowReader window;
        if (pageMs < 0) {
            failed("big-block: a repaint of the page painted nothing");
        } else if (!window.open(feeder)) {
            failed("connect");
        } else {
            const BigBlockFigures big = measureBigBlock(feeder, window.form, 16 << 20);
            if (big.answerMs >= 0) {
                printFigure("big-block", big.answerMs, big.copyMs + pageMs + big.labelMs, "ms", 2);
                printFigure("big-block-copy", big.answerMs, big.copyMs, "ms", 2);
                printFigure("big-block-stall", big.stallMs, big.copyMs, "ms", 2);
                printFigure("big-block-read", double(big.readBytes) / 1e6, double(big.heldBytes) / 1e6, "MB");
            }
        }
    }

    if (want("compose")) {
        progress("compose");
        {
            WindowReader window; // not connected: keys only
            const ComposeKeyFigures keys = measureComposeKey(window.form, 1 << 20, int(qMax<qint64>(10, scaled(60))));
            if (keys.fieldMs >= 0 && keys.bareMs >= 0) {
                printFigure("compose-key-1m", keys.fieldMs, keys.bareMs, "ms", 2);
                std::fprintf(stderr, "[bench] compose: a bare line edit holding 1 MB takes %.1f ms per key\n", keys.bareLongMs);
            }
        }
        WindowReader window;
        if (!window.open(feeder)) {
            failed("connect");
        } else {
            const ComposeSendFigures send = measureComposeSend(feeder, window.form, 10 << 20, 4);
            if (send.beforeMB >= 0) {
                printFigure("compose-send-10m-rss", send.leftMB, send.beforeMB, "MB");
                std::fprintf(stderr, "[bench] compose: the process grew %.1f MB, %.1f MB of it the four echoed lines\n",
                             send.grownMB, send.linesMB);
                std::fprintf(stderr, "[bench] compose: slowest 10 MB paste %.0f ms, its send until the server had it %.0f ms\n",
                             send.pasteMs, send.sendMs);
            }
        }
    }

    if (want("lines")) {
        progress("ten million lines");
        const qint64 lines = scaled(10'000'000);
        constexpr int kLineBytes = 32;
        // Floor: the store by itself, in a loop that reads the clock as the window's does (the
        // worst append, the time since the window was last let paint).
        NumberedLines line(kLineBytes);
        double storeNs = 0;
        {
            LineStore store;
            double worstMs = 0;
            qint64 breaks = 0;
            const qint64 start = nowNs();
            QElapsedTimer sinceEvents;
            sinceEvents.start();
            for (qint64 i = 0; i < lines; ++i) {
                const qint64 t = nowNs();
                store.append(line(i), 0);
                worstMs = qMax(worstMs, double(nowNs() - t) / 1e6);
                if (sinceEvents.elapsed() >= 10) {
                    ++breaks;
                    sinceEvents.restart();
                }
            }
            storeNs = double(nowNs() - start) / double(lines);
            if (store.size() != lines)
                failRun("ten million lines: the floor's store holds %lld lines", qlonglong(store.size()));
            std::fprintf(stderr, "[bench] the floor's worst single append: %.3f ms (%lld breaks)\n", worstMs,
                         qlonglong(breaks));
        }
        WindowReader window; // not connected: the list is filled directly
        window.form.PageControl1->setCurrentIndex(0);
        MessageList *small = window.form.ListBox1;
        for (int i = 0; i < 1000; ++i)
            small->appendLine(line(i));
        waitUntil([] { return false; }, 100);
        const double smallScrollMs = scrollRepaintMs(small, 5);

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
        const double bigScrollMs = scrollRepaintMs(list, 5);
        const bool atEnd = list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum()
                           && list->verticalScrollBar()->maximum() > 0;
        if (list->count() != lines)
            failRun("ten million lines: the list holds %d lines for %lld appended", list->count(), qlonglong(lines));
        if (bigScrollMs < 0 || smallScrollMs < 0 || !atEnd) {
            failed("ten million lines");
        } else {
            printFigure("append-10m", appendNs, storeNs, "ns/line");
            printFigure("scroll-10m", bigScrollMs, smallScrollMs, "ms", 2);
            printFigure("history-10m", double(rssAfter - rssBefore) / double(lines), kLineBytes, "bytes/line");
            std::fprintf(stderr, "[bench] worst single append: %.3f ms\n", worstAppendMs);
        }
    }
    if (want("find")) {
        progress("find in ten million lines");
        WindowReader window; // not connected: the list is filled directly
        const FindFigures find = measureFind(window.form, scaled(10'000'000), 3);
        if (find.findMs >= 0 && find.floorMs >= 0) {
            printFigure("find-10m", find.findMs, find.floorMs, "ms");
            // The window's longest silence while it searched, against the same timer's when idle.
            printFigure("find-10m-stall", find.stallMs, find.idleStallMs, "ms", 2);
            if (find.stallMs > 16)
                std::fprintf(stderr, "[bench] find-10m: the window did not answer for %.1f ms (goal 16 ms)\n", find.stallMs);
        }
    }
    if (want("find") || want("find-1m")) {
        progress("find a 1 MB text in ten million lines");
        WindowReader window;
        const LongQueryFigures big = measureLongQueryFind(window.form, scaled(10'000'000));
        if (big.stallMs >= 0) {
            printFigure("find-1m-pattern-stall", big.stallMs, big.idleStallMs, "ms", 2);
            std::fprintf(stderr, "[bench] find-1m-pattern: found in %.0f ms; the 1 MB paste into the find field %.1f ms, "
                                 "a key and its Backspace %.2f ms\n", big.findMs, big.pasteMs, big.keyMs);
            std::fprintf(stderr, "[bench] find-1m-pattern: a query one byte longer than the lines: \"Не найдено\" in %.0f ms, "
                                 "worst lateness %.2f ms\n", big.longerMs, big.longerStallMs);
            if (big.stallMs > 16)
                std::fprintf(stderr, "[bench] find-1m-pattern: the window did not answer for %.1f ms (goal 16 ms)\n", big.stallMs);
        }
    }
    return runFailures() ? 1 : 0;
}
