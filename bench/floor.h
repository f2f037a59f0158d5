#pragma once
// The floors the window is held against: plain C reads on the same stream, no Qt socket, on a
// thread of their own so that the main thread's event loop stays free for the probes.
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class BareStream {
public:
    enum class Mode {
        ReadUntilEmpty, // non-blocking read() into one buffer, reused, until the system has nothing; poll() only then
        // What the client must do to keep every line: each read as its socket makes it (as many
        // bytes as the system holds), into buffers kept until the stream is destroyed, of the
        // client's sizes: reads packed into 1 MiB buffers, one that does not fit the rest of a
        // buffer into a new one, of its own size when larger.
        KeepEveryRead,
    };
    BareStream() = default;
    ~BareStream();
    BareStream(const BareStream &) = delete;
    BareStream &operator=(const BareStream &) = delete;

    // To 127.0.0.1; a receive buffer of that many bytes when given, set before the connect as
    // the client's socket sets its own.
    bool connectTo(quint16 port, int receiveBuffer = 0);
    // perRead runs on the reading thread after each read.
    void start(Mode mode, std::function<void()> perRead = {});
    void stop();

    int descriptor() const { return m_fd; }
    qint64 bytesRead() const { return m_bytes.load(std::memory_order_acquire); }
    qint64 reads() const { return m_reads.load(std::memory_order_acquire); }
    qint64 inKernel() const; // received and not read yet

private:
    void loop(Mode mode);
    // Room for a read of size bytes in the kept buffers.
    char *keptSpace(size_t size);
    int m_fd = -1;
    std::atomic<bool> m_stop {false};
    std::atomic<qint64> m_bytes {0};
    std::atomic<qint64> m_reads {0};
    std::function<void()> m_perRead;
    std::thread m_thread;
    std::vector<std::unique_ptr<char[]>> m_kept;
    size_t m_keptSize = 0, m_keptUsed = 0;
};

// One copy of size bytes onto pages never touched before, best of several: what a read of that
// many bytes costs at least. Milliseconds.
double freshCopyMs(qint64 size, int tries = 5);
