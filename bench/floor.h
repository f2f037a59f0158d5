#pragma once
// The floors the window is held against: plain C reads on the same stream, no Qt socket, on a
// thread of their own so that the main thread's event loop stays free for the probes.
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <thread>

class BareStream {
public:
    enum class Mode {
        PollThenRead,   // poll() for input, then one read(): each paced block is a read of its own
        ReadUntilEmpty, // non-blocking read() until the system has nothing, poll() only then
    };
    BareStream() = default;
    ~BareStream();
    BareStream(const BareStream &) = delete;
    BareStream &operator=(const BareStream &) = delete;

    bool connectTo(quint16 port); // 127.0.0.1
    // perRead runs on the reading thread after each read.
    void start(Mode mode, std::function<void()> perRead = {});
    void stop();

    int descriptor() const { return m_fd; }
    qint64 bytesRead() const { return m_bytes.load(std::memory_order_acquire); }
    qint64 reads() const { return m_reads.load(std::memory_order_acquire); }
    qint64 inKernel() const; // received and not read yet

private:
    void loop(Mode mode);
    int m_fd = -1;
    std::atomic<bool> m_stop {false};
    std::atomic<qint64> m_bytes {0};
    std::atomic<qint64> m_reads {0};
    std::function<void()> m_perRead;
    std::thread m_thread;
};

// One copy of size bytes onto pages never touched before, best of several: what a read of that
// many bytes costs at least. Milliseconds.
double freshCopyMs(qint64 size, int tries = 5);
