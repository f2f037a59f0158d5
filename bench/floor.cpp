/*
 * Takes bytes off a loopback TCP connection with poll() and recv() on a worker thread, and times a
 * plain memory copy as a second floor. The caller connects first, then starts the loop, follows it
 * through two atomic counters and stops it. While the loop runs, the kept buffers and their fill
 * level belong to its thread alone, so they need no lock.
 */
#include "floor.h"
#include "measure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

BareStream::~BareStream()
{
    // The thread has to be joined before the descriptor is closed, or the loop could go on with a
    // number the system has given to something else.
    stop();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool BareStream::connectTo(quint16 port, int receiveBuffer)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0 && receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
}

void BareStream::start(Mode mode, std::function<void()> perRead)
{
    // Assigning to a std::thread that is still joinable ends the program, and the old loop may be
    // calling m_perRead. The counters are not reset: they run on over several starts.
    stop();
    m_perRead = std::move(perRead);
    m_stop = false;
    m_thread = std::thread([this, mode] { loop(mode); });
}

void BareStream::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

qint64 BareStream::inKernel() const
{
    int n = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

void BareStream::loop(Mode mode)
{
    // Reused: the floor keeps nothing, it only takes the bytes out of the system.
    constexpr size_t kBuffer = 256 * 1024;
    std::unique_ptr<char[]> buf(new char[kBuffer]);
    std::memset(buf.get(), 0, kBuffer);
    bool wait = true;
    while (!m_stop.load(std::memory_order_relaxed)) {
        if (wait) {
            pollfd p {m_fd, POLLIN, 0};
            // The 20 ms limit bounds how long stop() waits on a silent stream, since a timeout
            // leads back to the check of m_stop.
            if (::poll(&p, 1, 20) <= 0)
                continue;
        }
        char *into = buf.get();
        size_t size = kBuffer;
        if (mode == Mode::KeepEveryRead) {
            // At least one byte is asked for: recv() with a size of 0 returns 0, which the code
            // below would take for the end of the stream.
            size = size_t(qMax<qint64>(inKernel(), 1));
            into = keptSpace(size);
        }
        const ssize_t n = ::recv(m_fd, into, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            wait = true;
            continue;
        }
        if (n <= 0)
            return; // closed by the server
        m_keptUsed += mode == Mode::KeepEveryRead ? size_t(n) : 0;
        // Bytes are added before the read is counted, so whoever sees the new read count also sees
        // its bytes.
        m_bytes.fetch_add(n, std::memory_order_release);
        m_reads.fetch_add(1, std::memory_order_release);
        if (m_perRead)
            m_perRead();
        wait = false;
    }
}

char *BareStream::keptSpace(size_t size)
{
    constexpr size_t kKeptBuffer = 1 << 20;
    if (m_kept.empty() || m_keptSize - m_keptUsed < size) {
        m_keptSize = std::max(kKeptBuffer, size);
        m_kept.emplace_back(new char[m_keptSize]); // never touched before the read writes it
        m_keptUsed = 0;
    }
    return m_kept.back().get() + m_keptUsed;
}

double freshCopyMs(qint64 size, int tries)
{
    if (size <= 0)
        return 0;
    std::unique_ptr<char[]> from(new char[size_t(size)]);
    std::memset(from.get(), 'x', size_t(size));
    double best = -1;
    for (int i = 0; i < tries; ++i) {
        // A new mapping for each try makes every copy pay for its page faults; the source was
        // filled beforehand, so its own faults stay out of the time.
        void *to = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (to == MAP_FAILED)
            return -1;
        const qint64 start = nowNs();
        std::memcpy(to, from.get(), size_t(size));
        const double ms = double(nowNs() - start) / 1e6;
        ::munmap(to, size_t(size));
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}
