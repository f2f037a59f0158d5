/*
 * Times keys, pastes and sends of very long text in the window's message field, and weighs the
 * memory that sending leaves behind. The key run pastes the long text and types at its end, then
 * repeats the same keys in a bare line edit that serves as the floor. The send run drives the
 * field from the main thread while a job on the feeder's thread reads and compares what arrives;
 * the results cross over in atomics. Figures start at -1 and keep it when a step fails before they
 * are set, so a result may be partly filled.
 */
#include "compose.h"
#include "feeder.h"
#include "localserver.h" // waitUntil()
#include "measure.h"
#include "verdict.h"

#include "Unit1.h"
#include "cp1251.h"
#include "linestore.h"
#include "messagelist.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The condition never holds, so events are served for the whole time. That lets pending repaints,
// focus changes and socket traffic finish before something is timed or counted.
void settle(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Chat text, Cyrillic and Latin, cut to size.
QString chatText(qsizetype size)
{
    const QString line = QStringLiteral("Сбор у штаба в 18:30, берите рации и карты; ok? ");
    QString out;
    out.reserve(size);
    // Whole lines of 48 characters are added until the size is reached or passed, then the surplus
    // is cut: a size of 40 takes one line and drops 8 characters, a size of 100 takes three and
    // drops 44.
    while (out.size() < size)
        out += line;
    out.truncate(size);
    return out;
}

// Typed characters and Backspaces in turn at the end of the field's text, each through its
// repaint; negative when a key did not change the text as it should or did not paint.
template <class Field>
double keyMs(Field *field, int samples)
{
    PaintCounter counter(field);
    QList<double> ms;
    const QString start = field->text();
    for (int i = 0; i < samples; ++i) {
        const bool typing = i % 2 == 0;
        // A letter is typed on the even sample and removed on the odd one after it: samples 0 and
        // 1 use 'a', 2 and 3 use 'b', and sample 52 is back at 'a'.
        const char c = char('a' + i / 2 % 26);
        const int paintsBefore = counter.paints;
        const qint64 t = nowNs();
        if (typing)
            QTest::keyClick(field, c);
        else
            QTest::keyClick(field, Qt::Key_Backspace);
        field->repaint();
        ms.append(double(nowNs() - t) / 1e6);
        // The clock has already been read, so building and comparing the long strings costs the
        // sample nothing. Length and the last eight characters are enough to show a key that was
        // lost, doubled or wrong.
        const QString expected = typing ? start + QLatin1Char(c) : start;
        if (counter.paints == paintsBefore || field->text().size() != expected.size() || !field->text().endsWith(expected.right(8)))
            return -1;
        // Work the key left queued is done here, between samples, or it would be charged to the
        // next key.
        QCoreApplication::processEvents();
    }
    // The text must be back where it began, so samples has to be even: an odd count ends on a
    // typed character and gives -1.
    return field->text() == start ? median(ms) : -1;
}

// The whole field is compared with the text, so the field has to be empty beforehand; text already
// there would make a good paste look failed.
template <class Field>
bool pasteInto(Field *field, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QGuiApplication::clipboard()->clear();
    return field->text() == text;
}

} // namespace

ComposeKeyFigures measureComposeKey(TForm1 &form, qsizetype textSize, int samples)
{
    ComposeKeyFigures out;
    form.PageControl1->setCurrentIndex(1);
    auto *field = form.Edit4;
    form.activateWindow();
    field->setFocus();
    settle(100);
    const QString text = chatText(textSize);
    if (!pasteInto(field, text)) {
        failRun("compose-key: the paste did not fill the message field");
        return out;
    }
    settle(100);
    out.fieldMs = keyMs(field, samples);
    if (out.fieldMs < 0)
        failRun("compose-key: a key in the message field did not type or did not paint");
    // Takes the long text out of the window again; the send run counts on an empty field when it
    // pastes.
    field->setText(QString());

    // The floor: a bare line edit of the same size and font in a window of its own.
    QWidget bare;
    bare.resize(form.size());
    // The bare window owns the line edit and destroys it when this function returns.
    auto *line = new QLineEdit(&bare);
    line->setGeometry(QRect(QPoint(16, 288), field->size()));
    line->setFont(field->font());
    // A QLineEdit stops at 32767 characters by default, which would cut the long paste further
    // down.
    line->setMaxLength(std::numeric_limits<int>::max());
    line->setText(chatText(40));
    bare.show();
    if (!QTest::qWaitForWindowExposed(&bare)) {
        failRun("compose-key: the bare window did not show");
        return out;
    }
    bare.activateWindow();
    line->setFocus();
    settle(100);
    out.bareMs = keyMs(line, samples);
    if (out.bareMs < 0)
        failRun("compose-key: a key in the bare line edit did not type or did not paint");
    // The same long text in the bare line edit, a few keys only (each may take long).
    line->clear();
    // A failed paste here does not fail the run: the figure is only a comparison and stays at -1.
    // Four samples make two letters and two Backspaces, an even count as keyMs needs.
    if (pasteInto(line, text))
        out.bareLongMs = keyMs(line, 4);
    return out;
}

ComposeSendFigures measureComposeSend(Feeder &feeder, TForm1 &form, qsizetype textSize, int rounds)
{
    ComposeSendFigures out;
    form.PageControl1->setCurrentIndex(1);
    auto *field = form.Edit4;
    MessageList *list = form.ListBox2;
    form.activateWindow();
    field->setFocus();
    const QString text = chatText(textSize);
    // What one Enter must put on the wire: six bytes of tag, then one byte per character in
    // Windows-1251, with no line end. A text of 1,000,000 characters makes 1,000,006 bytes.
    const QByteArray expected = "#chat2" + platform::encode1251(text);
    QGuiApplication::clipboard()->setText(text);
    // Drops whatever the client sent earlier, since the first round's comparison starts at the
    // next byte read.
    feeder.run([](Feeder &f) { f.drainInput(); }, 5000);
    settle(200);
    const qint64 rssBefore = residentBytes();
    const qint64 storeBefore = list->lineModel()->store().memoryUsed();
    const int linesBefore = list->count();

    for (int round = 0; round < rounds; ++round) {
        // The server reads the round's bytes on its own thread and compares them as they come.
        auto got = std::make_shared<std::atomic<qint64>>(0);
        auto same = std::make_shared<std::atomic<bool>>(true);
        auto received = feeder.post([expected, got, same](Feeder &f) {
            static char buf[1 << 16];
            qint64 at = 0;
            // The job gives up after 60 s, before the 90 s wait on it ends, so a stalled round
            // still reports how many bytes came. Polling 100 ms at a time lets it notice the
            // deadline.
            const qint64 deadline = nowNs() + 60'000'000'000;
            while (at < expected.size() && nowNs() < deadline) {
                pollfd p {f.connection(), POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                // Asks for no more than this message still lacks: with 100 bytes to go it reads at
                // most 100. Surplus bytes stay in the socket for the check after the rounds, and
                // the comparison cannot run past the expected bytes.
                const ssize_t n = ::recv(f.connection(), buf, size_t(qMin<qint64>(sizeof buf, expected.size() - at)), MSG_DONTWAIT);
                if (n <= 0)
                    continue;
                if (std::memcmp(buf, expected.constData() + at, size_t(n)) != 0)
                    same->store(false);
                at += n;
            }
            got->store(at);
        });
        const qint64 pasted = nowNs();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        field->repaint();
        const qint64 enter = nowNs();
        out.pasteMs = qMax(out.pasteMs, double(enter - pasted) / 1e6);
        if (field->text().size() != text.size()) {
            failRun("compose-send: round %d: the paste did not fill the field", round + 1);
            return out;
        }
        QTest::keyClick(field, Qt::Key_Return);
        // Waiting serves the window's events, so the client can go on writing what its socket did
        // not take at once.
        if (!Feeder::wait(received, 90000) || got->load() != expected.size() || !same->load()) {
            failRun("compose-send: round %d: the server got %lld of %lld bytes%s", round + 1, qlonglong(got->load()),
                    qlonglong(expected.size()), same->load() ? "" : ", not as sent");
            return out;
        }
        out.sendMs = qMax(out.sendMs, double(nowNs() - enter) / 1e6);
        // Each round adds exactly one line: with 100 lines at the start, the third round (round 2)
        // must leave 103.
        if (!field->text().isEmpty() || list->count() != linesBefore + round + 1) {
            failRun("compose-send: round %d: the field was not emptied or the echo is missing", round + 1);
            return out;
        }
    }
    // Nothing more than the messages went out.
    auto extra = std::make_shared<std::atomic<qint64>>(0);
    settle(100);
    feeder.run([extra](Feeder &f) {
        char buf[4096];
        // Reads without blocking until nothing is pending; the pause before gave stray bytes time
        // to arrive.
        for (ssize_t n; (n = ::recv(f.connection(), buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            extra->fetch_add(n);
    }, 5000);
    if (extra->load() != 0) {
        failRun("compose-send: %lld bytes beyond the messages reached the server", qlonglong(extra->load()));
        return out;
    }
    QGuiApplication::clipboard()->clear();
    settle(300);
    const qint64 rssAfter = residentBytes();
    const qint64 lines = list->lineModel()->store().memoryUsed() - storeBefore;
    out.beforeMB = double(rssBefore) / 1e6;
    out.grownMB = double(rssAfter - rssBefore) / 1e6;
    out.linesMB = double(lines) / 1e6;
    // Growth the stored lines do not explain: if the process grew by 150 MB and the store by 100
    // MB, 50 MB are left. It can be negative when memory went back to the system meanwhile.
    out.leftMB = double(rssAfter - rssBefore - lines) / 1e6;
    return out;
}
