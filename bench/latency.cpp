/*
 * Times an Enter press from the moment a typist thread stamps it until a listener thread finds its
 * text at the server's end of the connection. The typist only queues the key events; the main
 * thread runs them while it waits, and the feeder's thread may flood the client meanwhile. One
 * sample is under way at a time, and the number in its text is its index in the lists of times.
 * Both stamps come from nowNs() in the same process, so they can be subtracted. The same routine
 * serves any field, the bare one included.
 */
#include "latency.h"
#include "display.h"
#include "flood.h"
#include "localserver.h" // waitUntil()
#include "measure.h"

#include <QLineEdit>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The text of key sample n: "k" + six digits + "."; nothing else the clients send looks like it.
QByteArray keyText(int n) { return "k" + QByteArray::number(n).rightJustified(6, '0') + "."; }

// Reads what the client sends on the server's side of the connection and notes when each key
// sample's text has arrived whole.
class Listener {
public:
    // The list gets its final size here, as atomics cannot be moved to a larger one. Zero means
    // not arrived yet, and the thread starts in the body, when every member exists.
    Listener(int fd, int samples) : m_fd(fd), m_arrived(size_t(samples))
    {
        for (auto &a : m_arrived)
            a.store(0);
        m_thread = std::thread([this] { loop(); });
    }
    ~Listener()
    {
        m_stop = true;
        m_thread.join();
    }
    qint64 arrived(int n) const { return m_arrived[size_t(n)].load(std::memory_order_acquire); }

private:
    void loop()
    {
        std::string seen;
        char buf[4096];
        while (!m_stop.load()) {
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                continue;
            // Stamped before the search, so the time spent looking through the text is not part of
            // the latency.
            const qint64 now = nowNs();
            seen.append(buf, size_t(n));
            size_t at = 0;
            // A candidate needs eight characters: for "k000012." the dot stands at k + 7 and the
            // digits give 12. Whatever the client sends around it, such as a tag, is passed over.
            for (size_t k; (k = seen.find('k', at)) != std::string::npos && k + 8 <= seen.size(); at = k + 1) {
                if (seen[k + 7] != '.')
                    continue;
                int id = 0;
                bool digits = true;
                for (size_t d = k + 1; d < k + 7; ++d) {
                    digits = digits && seen[d] >= '0' && seen[d] <= '9';
                    id = id * 10 + (seen[d] - '0');
                }
                if (digits && id < int(m_arrived.size()) && m_arrived[size_t(id)].load() == 0)
                    m_arrived[size_t(id)].store(now, std::memory_order_release);
            }
            // Seven characters cannot match again by themselves, but they join what follows: after
            // a read ending in "k00001", one starting with "2." completes sample 12.
            if (seen.size() > 7) // a text cut by the read is at most this much of its start
                seen.erase(0, seen.size() - 7);
        }
    }
    int m_fd;
    std::vector<std::atomic<qint64>> m_arrived;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Nearest rank: for 200 values and p = 0.9 the index is 180 - 1 = 179, the 180th smallest. The
    // list must not be empty.
    const qsizetype i = qBound<qsizetype>(0, qsizetype(std::ceil(p * double(values.size()))) - 1, values.size() - 1);
    return values[i];
}

// A key handed to the main thread's event loop; runs there when the loop gets to it.
template <typename F>
void press(F f)
{
    // Widgets may only be touched on the main thread, and a queued call to qApp runs there
    // whichever thread makes it.
    QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
}

class BareCompose : public QWidget {
public:
    QLineEdit *field;
    QTcpSocket socket;
    BareCompose()
    {
        field = new QLineEdit(this);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(field);
        setFixedSize(240, 60);
        connect(field, &QLineEdit::returnPressed, this, [this] {
            socket.write("#chat1" + field->text().toLatin1());
            // Hands the bytes to the system at once instead of leaving them for a later turn of
            // the event loop, which would add to the measured time.
            socket.flush();
            field->clear();
        });
        connect(&socket, &QTcpSocket::readyRead, this, [this] { socket.readAll(); });
    }
    bool open(Feeder &feeder)
    {
        const QSize designed = size();
        show();
        if (!mappedAtSize(*this, designed))
            return false;
        auto accepted = feeder.post([](Feeder &f) { f.accept(); });
        socket.connectToHost(QHostAddress::LocalHost, feeder.port());
        return Feeder::wait(accepted, 5000)
               && waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    int held() const
    {
        // Bytes can wait in two places, the system's queue and QTcpSocket's own buffer; the reader
        // is done only when both are empty.
        int n = 0;
        ::ioctl(int(socket.socketDescriptor()), FIONREAD, &n);
        return n + int(socket.bytesAvailable());
    }
};

} // namespace

KeyLatency keyLatency(Feeder &feeder, QWidget *field, int samples, const QByteArray &floodChunk,
                      const std::function<bool()> &drained)
{
    KeyLatency out;
    // Sample numbers start at 0 in every call, so a text left over from an earlier call on this
    // connection could pass for an arrival.
    feeder.run([](Feeder &f) { f.drainInput(); }, 5000);
    const bool flooding = !floodChunk.isEmpty();
    std::atomic<bool> stopFlood {false};
    std::shared_ptr<Feeder::Pending> floodJob;
    // 16 GiB is only an upper bound; stopFlood is meant to end the flood once the samples are
    // taken.
    if (flooding)
        floodJob = postFlood(feeder, floodChunk, qint64(16) << 30, &stopFlood);
    std::vector<qint64> pressed(size_t(samples), 0), arrived(size_t(samples), 0);
    bool lost = false;
    {
        // The block ends the listener before anything else is done with the connection, so the
        // next call's drainInput() does not compete with it for input.
        Listener listener(feeder.connection(), samples);
        std::atomic<int> typed {-1};
        std::atomic<bool> done {false};
        std::thread typist([&] {
            // The fixed seed gives each call the same series of pauses, so the window and the
            // floor are typed at alike.
            std::mt19937 random(7);
            std::uniform_int_distribution<int> pause(2000, 8000); // µs, so that keys fall anywhere in a read
            if (flooding)
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the flood is under way
            for (int n = 0; n < samples && !lost; ++n) {
                press([&, n] {
                    QTest::keyClicks(field, QString::fromLatin1(keyText(n))); // the text, not timed
                    typed = n;
                });
                // The text must be in the field before Enter is timed; typed is set only after the
                // last of its keys was handled.
                while (typed.load() < n)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                pressed[size_t(n)] = nowNs();
                press([field] { QTest::keyClick(field, Qt::Key_Return); });
                // A sample gets 10 s. If it has not arrived by then its time stays 0, lost is set
                // and the typist gives up the remaining samples.
                const qint64 deadline = pressed[size_t(n)] + 10'000'000'000;
                while (listener.arrived(n) == 0 && nowNs() < deadline)
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                arrived[size_t(n)] = listener.arrived(n);
                lost = arrived[size_t(n)] == 0;
            }
            done = true;
        });
        // The main thread has to keep handling events here: the queued presses run on it, and
        // joining at once would leave the typist waiting for them forever. After the join, lost
        // and both lists can be read without a lock.
        waitUntil([&] { return done.load(); }, 1200000);
        typist.join();
    }
    if (flooding) {
        stopFlood = true;
        // First the feeder has to finish writing, then the reader has to take the rest, so that
        // the next measurement on this connection does not start behind old bytes.
        if (!Feeder::wait(floodJob, 60000) || !waitUntil(drained, 60000))
            lost = true;
    }
    if (lost) {
        out.samples = -1;
        return out;
    }
    QList<double> ms;
    for (int n = 0; n < samples; ++n)
        ms.append(double(arrived[size_t(n)] - pressed[size_t(n)]) / 1e6);
    out.samples = samples;
    out.medianMs = median(ms);
    out.p90Ms = percentile(ms, 0.9);
    return out;
}

BareKeyLatency bareKeyLatency(Feeder &feeder, int idleSamples, int floodSamples, const QByteArray &floodChunk)
{
    BareKeyLatency out;
    BareCompose bare;
    if (!bare.open(feeder)) {
        out.idle.samples = out.flood.samples = -1;
        return out;
    }
    // Both runs use the same window and connection, the idle one first, so no flood has gone
    // through the socket before it.
    out.idle = keyLatency(feeder, bare.field, idleSamples);
    out.flood = keyLatency(feeder, bare.field, floodSamples, floodChunk,
                           [&] { return feeder.unsent() == 0 && bare.held() == 0; });
    return out;
}
