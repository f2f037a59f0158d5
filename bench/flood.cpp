#include "flood.h"
#include "localserver.h" // waitUntil()
#include "measure.h"
#include "verdict.h"

#include "Unit1.h"
#include "chatlog.h"
#include "linestore.h"
#include "messagelist.h"

#include "cp1251.h"

#include <QDirIterator>
#include <QFile>

#include <cmath>
#include <malloc.h>
#include <random>

namespace {

const QByteArray &chatText()
{
    static const QByteArray text = platform::encode1251(
        u"Привет всем! Сбор у штаба в 18:30, берите рации и карты. Вторая группа идёт через мост, ok? ");
    return text;
}

// A line of exactly size bytes: tag, number, chat text, CR LF; every tenth with an address
// after its number.
void appendLine(QByteArray &to, const char *tag, qint64 number, qsizetype size)
{
    const qsizetype start = to.size();
    to += tag;
    to += ' ';
    to += QByteArray::number(number).rightJustified(7, '0');
    to += ' ';
    if (number % 10 == 0)
        to += "https://example.org/doc?n=" + QByteArray::number(number) + ' ';
    const QByteArray &text = chatText();
    while (to.size() - start < size - 2)
        to += text;
    to.truncate(start + size - 2);
    to += "\r\n";
}

QByteArray sameLines(qsizetype lineSize, qsizetype chunkSize)
{
    QByteArray chunk;
    chunk.reserve(chunkSize + lineSize);
    // Stops before a line that would not fit, so the chunk ends on a line end and can be repeated
    // seamlessly: 60-byte lines fill 1,048,560 of 1,048,576 bytes with 17,476 lines, 2048-byte
    // lines fill it exactly with 512.
    for (qint64 i = 0; chunk.size() + lineSize <= chunkSize; ++i)
        appendLine(chunk, "#chat1", i, lineSize);
    return chunk;
}

} // namespace

QList<QByteArray> highlightWords()
{
    // Near the flood's own words without being them: each is looked for, none found.
    QList<QByteArray> words;
    for (const char16_t *w : {u"срочно", u"тревога", u"рация", u"картой", u"мостом", u"группе", u"всех", u"вторник",
                              u"привал", u"ужин"})
        words << platform::encode1251(QStringView(w));
    return words;
}

FloodPattern shortLines() { return {"60", sameLines(60, 1 << 20)}; }

FloodPattern longLines() { return {"2k", sameLines(2048, 1 << 20)}; }

FloodPattern mixedLines()
{
    static const char *const kTags[] = {"#chat1", "#chat2", "#chat3"};
    std::mt19937 random(20240611); // the same pattern every run
    // Drawn evenly on a logarithmic scale, so short lines are as well represented as long ones:
    // half are below about 2,450 bytes, though the range reaches 100,000.
    std::uniform_real_distribution<double> order(std::log(60.0), std::log(100000.0));
    std::uniform_int_distribution<int> tag(0, 2);
    QByteArray chunk;
    constexpr qsizetype kChunk = 16 << 20;
    // The last line starts below 16 MiB and may run past it by up to its own length, which the
    // extra room covers.
    chunk.reserve(kChunk + 100000);
    for (qint64 i = 0; chunk.size() < kChunk; ++i)
        appendLine(chunk, kTags[tag(random)], i, qsizetype(std::exp(order(random))));
    return {"mix", chunk};
}

std::shared_ptr<Feeder::Pending> postFlood(Feeder &feeder, const QByteArray &chunk, qint64 total,
                                           const std::atomic<bool> *stop)
{
    // The job holds its own reference to the chunk, so the caller may drop it. The stop flag is a
    // bare pointer: it may be null, but otherwise has to outlive the job. The chunk must not be
    // empty, as its size is a divisor.
    return feeder.post([chunk, total, stop](Feeder &f) {
        for (qint64 done = 0; done < total && !(stop && stop->load());) {
            // Pieces of 1 MB, so that a stop is seen soon.
            const qint64 at = done % chunk.size();
            // A piece ends at the end of the chunk, at 1 MB or at the total, whichever comes
            // first. The total may therefore cut the last line short.
            const qint64 n = qMin<qint64>(qMin<qint64>(chunk.size() - at, 1 << 20), total - done);
            if (!f.writeAll(chunk.constData() + at, n))
                return;
            done += n;
        }
    });
}

FloodFigures flood(Feeder &feeder, const QByteArray &chunk, qint64 total, const std::function<bool()> &drained)
{
    // What an earlier flood kept and freed goes back to the system first: every reader, the
    // first or the last, keeps its bytes on pages the process never had, as a client does once.
    malloc_trim(0);
    FloodFigures out;
    Probe probe(10);
    probe.start();
    const qint64 start = nowNs();
    auto sent = postFlood(feeder, chunk, total);
    // The clock stops when the window has taken everything in, not when the last byte was written.
    // On a time-out the figures go back as they were made.
    if (!Feeder::wait(sent, 120000) || !waitUntil(drained, 60000))
        return out;
    const qint64 end = nowNs();
    probe.stop();
    out.stallMs = probe.worstLateMs();
    // Bytes to 10^6 and nanoseconds to seconds: 500,000,000 bytes in 2 s give 250 MB/s.
    out.mbPerSec = double(total) / 1e6 / (double(end - start) / 1e9);
    return out;
}

Filed filed(const TForm1 &form)
{
    Filed out;
    for (const auto &c : form.channels()) {
        const LineStore &store = c.list->lineModel()->store();
        out.lines += store.size();
        for (qsizetype i = 0; i < store.size(); ++i)
            out.bytes += store.line(i).size();
    }
    return out;
}

bool filedWhole(const TForm1 &form, qint64 reads, qint64 sent)
{
    constexpr qint64 kTag = 6;
    const Filed f = filed(form);
    // Each read is one line, its tag not kept; a read shorter than a tag keeps nothing.
    if (f.lines != reads || f.bytes > sent || f.bytes + kTag * f.lines < sent) {
        failRun("flood: %lld lines holding %lld bytes filed for %lld reads of %lld bytes", qlonglong(f.lines),
                qlonglong(f.bytes), qlonglong(reads), qlonglong(sent));
        return false;
    }
    return true;
}

bool loggedWhole(const TForm1 &form, const QString &folder)
{
    const ChatLog *log = form.chatLog();
    const qint64 lines = filed(form).lines;
    // The files are read only after the log has worked off its queue; earlier, lines still on
    // their way would look lost.
    if (!log || !waitUntil([log] { return log->linesDone() == log->linesQueued(); }, 120000)) {
        failRun("flood-log: the log did not catch up");
        return false;
    }
    if (log->stopped() || log->linesQueued() != lines) {
        failRun("flood-log: %lld lines handed to the log for %lld filed%s", qlonglong(log->linesQueued()), qlonglong(lines),
                log->stopped() ? ", and it stopped" : "");
        return false;
    }
    // Every line of every file: "HH:MM:SS " first, ended by its own LF.
    qint64 found = 0, bad = 0;
    // Every .log file below the folder is counted, so it must hold no logs from another run.
    QDirIterator it(folder, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) {
            failRun("flood-log: %s cannot be read", qPrintable(file.fileName()));
            return false;
        }
        const QByteArray all = file.readAll();
        for (qsizetype at = 0; at < all.size();) {
            // Without a closing LF the rest of the file is taken as one line and counted as bad.
            qsizetype end = all.indexOf('\n', at);
            if (end < 0)
                end = all.size(), ++bad; // half a line
            const QByteArrayView l(all.constData() + at, end - at);
            // True when two digits stand at i and i + 1, both within the line. The length test in
            // the condition below comes before l[2], l[5] and l[8] are read, so a short line
            // counts as bad without being read past its end.
            auto digits = [&](int i) { return l.size() > i + 1 && isdigit(uchar(l[i])) && isdigit(uchar(l[i + 1])); };
            if (!(digits(0) && l.size() > 8 && l[2] == ':' && digits(3) && l[5] == ':' && digits(6) && l[8] == ' '))
                ++bad;
            ++found;
            at = end + 1;
        }
    }
    // Both are needed: the count shows lines lost or doubled, the bad ones show lines torn or run
    // together.
    if (found != lines || bad != 0) {
        failRun("flood-log: %lld lines in the log (%lld not whole or without a time) for %lld filed", qlonglong(found),
                qlonglong(bad), qlonglong(lines));
        return false;
    }
    return true;
}
