// tagchat-relay-bench: the relay under load, side by side with a bare C forwarder on the same
// traffic (the floor: one poll loop, one shared copy of each block, a client more than 64 MB
// behind is cut, no push-back). Loopback only; every run is bounded in bytes and time.
// Each figure is one line "<name>: <value> <unit> | floor <value> <unit> | ratio <r>".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr long long kCut = 64LL * 1024 * 1024;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---- the floor -------------------------------------------------------------------------------

struct Block {
    std::string bytes;
    int from;
};

struct Peer {
    int fd;
    std::deque<std::shared_ptr<Block>> queue;
    size_t offset = 0;
    long long queued = 0;
};

[[noreturn]] void floorMain(int listenFd)
{
    std::vector<Peer> peers;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
        for (const Peer &p : peers)
            fds.push_back({p.fd, short(POLLIN | (p.queue.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), 1000) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd >= 0) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                peers.push_back({fd});
            }
        }
        std::vector<int> gone;
        const size_t polled = fds.size() - 1;
        for (size_t i = 0; i < polled && i < peers.size(); ++i) {
            const short ev = fds[i + 1].revents;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(peers[i].fd, buf.data(), buf.size(), 0);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    gone.push_back(peers[i].fd);
                    continue;
                }
                if (n > 0) {
                    auto block = std::make_shared<Block>(Block{std::string(buf.data(), size_t(n)), peers[i].fd});
                    for (Peer &p : peers) {
                        if (p.fd == block->from)
                            continue;
                        p.queue.push_back(block);
                        p.queued += n;
                        if (p.queued > kCut)
                            gone.push_back(p.fd);
                    }
                }
            }
        }
        for (Peer &p : peers) {
            while (!p.queue.empty()) {
                const std::string &b = p.queue.front()->bytes;
                const ssize_t n = ::send(p.fd, b.data() + p.offset, b.size() - p.offset, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                p.queued -= n;
                p.offset += size_t(n);
                if (p.offset == b.size()) {
                    p.queue.pop_front();
                    p.offset = 0;
                }
            }
        }
        for (int fd : gone) {
            auto it = std::find_if(peers.begin(), peers.end(), [fd](const Peer &p) { return p.fd == fd; });
            if (it != peers.end()) {
                ::close(fd);
                peers.erase(it);
            }
        }
    }
}

// ---- servers under test ----------------------------------------------------------------------

struct Server {
    pid_t pid = -1;
    int port = 0;
};

Server startFloor()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd, 128);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    Server s;
    s.port = ntohs(a.sin_port);
    s.pid = ::fork();
    if (s.pid == 0)
        floorMain(fd);
    ::close(fd);
    return s;
}

Server startRelay(const char *exe)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    Server s;
    s.pid = ::fork();
    if (s.pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(exe, exe, "--port", "0", static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    std::string line;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    ::close(out[0]); // the relay drops its log lines from here on
    const size_t at = line.rfind(' ');
    s.port = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 1);
    return s;
}

long long peakRssKb(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::atoll(line + 6);
    }
    std::fclose(f);
    return kb;
}

void stop(Server &s)
{
    if (s.pid > 0) {
        ::kill(s.pid, SIGTERM);
        ::waitpid(s.pid, nullptr, 0);
    }
    s.pid = -1;
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

// ---- the runs --------------------------------------------------------------------------------

// Reads until `want` bytes came, the connection ended (cut) or the deadline; true if cut.
bool readAll(int fd, long long want, Clock::time_point deadline, std::atomic<long long> *got = nullptr)
{
    std::vector<char> buf(256 * 1024);
    long long total = 0;
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (total < want && Clock::now() < deadline) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
        if (n > 0) {
            total += n;
            if (got)
                *got += n;
        }
    }
    return false;
}

struct Rate {
    double mbPerS = 0;
    int cut = 0;
};

// One sender, `readers` readers that read at full speed, `bytes` in all.
Rate fanOut(int port, int readers, long long bytes)
{
    std::vector<int> fds;
    for (int i = 0; i < readers; ++i)
        fds.push_back(connectTo(port));
    const int sender = connectTo(port);
    settle();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::atomic<int> cut{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int fd : fds)
        threads.emplace_back([&, fd] { cut += readAll(fd, bytes, deadline) ? 1 : 0; });
    std::thread([&] {
        std::vector<char> chunk(64 * 1024, 'x');
        long long sent = 0;
        while (sent < bytes && Clock::now() < deadline) {
            const ssize_t n = ::send(sender, chunk.data(), size_t(std::min<long long>(bytes - sent, chunk.size())), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
    }).join();
    for (auto &t : threads)
        t.join();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    for (int fd : fds)
        ::close(fd);
    ::close(sender);
    return {double(bytes) / (1024 * 1024) / s, cut.load()};
}

// `clients` clients, each sending 1000 B every ms for `seconds` and reading all; how many are cut.
int chatty(int port, int clients, int seconds)
{
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i)
        fds.push_back(connectTo(port));
    settle();
    const long long each = 1000LL * 1000 * seconds;
    const long long want = each * (clients - 1);
    const auto deadline = Clock::now() + std::chrono::seconds(seconds + 20);
    std::atomic<int> cut{0};
    std::vector<std::thread> threads;
    for (int fd : fds) {
        threads.emplace_back([&, fd] { cut += readAll(fd, want, deadline) ? 1 : 0; });
        threads.emplace_back([&, fd] {
            const std::vector<char> block(1000, 'm');
            auto next = Clock::now();
            for (int i = 0; i < 1000 * seconds; ++i) {
                if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0)
                    return;
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    for (int fd : fds)
        ::close(fd);
    return cut.load();
}

// Peak memory with `nonReaders` clients that never read among `clients`, one sender.
long long nonReaderRss(Server &server, int clients, int nonReaders, long long bytes)
{
    std::vector<int> fds;
    for (int i = 0; i < clients - 1; ++i)
        fds.push_back(connectTo(server.port));
    const int sender = connectTo(server.port);
    settle();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::vector<std::thread> threads;
    for (int i = nonReaders; i < clients - 1; ++i)
        threads.emplace_back([&, i] { readAll(fds[size_t(i)], bytes, deadline); });
    std::vector<char> chunk(64 * 1024, 'x');
    long long sent = 0;
    timeval tv{1, 0};
    ::setsockopt(sender, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    while (sent < bytes && Clock::now() < deadline) {
        const ssize_t n = ::send(sender, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else if (errno != EAGAIN)
            break;
    }
    for (auto &t : threads)
        t.join();
    const long long kb = peakRssKb(server.pid);
    for (int fd : fds)
        ::close(fd);
    ::close(sender);
    return kb;
}

// The steady clients' p99 latency while `churn` connections write and reset, 50 at a time.
double churnP99(int port, int churn)
{
    const int sender = connectTo(port);
    std::vector<int> readers;
    for (int i = 0; i < 4; ++i)
        readers.push_back(connectTo(port));
    settle();
    std::atomic<bool> done{false};
    std::vector<std::vector<long long>> lat(readers.size());
    std::vector<std::thread> threads;
    for (size_t r = 0; r < readers.size(); ++r) {
        threads.emplace_back([&, r] {
            timeval tv{0, 100000};
            ::setsockopt(readers[r], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string carry;
            char buf[65536];
            while (!done) {
                const ssize_t n = ::recv(readers[r], buf, sizeof buf, 0);
                if (n <= 0)
                    continue;
                const long long at = nowNs();
                carry.append(buf, size_t(n));
                size_t pos;
                while ((pos = carry.find("\x01STEADY")) != std::string::npos && carry.size() >= pos + 7 + 8) {
                    long long sentAt;
                    std::memcpy(&sentAt, carry.data() + pos + 7, 8);
                    lat[r].push_back(at - sentAt);
                    carry.erase(0, pos + 15);
                }
                if (carry.find('\x01') == std::string::npos)
                    carry.clear();
            }
        });
    }
    threads.emplace_back([&] {
        while (!done) {
            char msg[15] = "\x01STEADY";
            const long long t = nowNs();
            std::memcpy(msg + 7, &t, 8);
            ::send(sender, msg, sizeof msg, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const std::string line(1000, 'c');
    for (int made = 0; made < churn && Clock::now() < deadline;) {
        std::vector<int> batch;
        for (int i = 0; i < 50 && made < churn; ++i, ++made) {
            const int fd = connectTo(port);
            if (fd >= 0)
                batch.push_back(fd);
        }
        for (int fd : batch) {
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd);
        }
    }
    settle();
    done = true;
    for (auto &t : threads)
        t.join();
    std::vector<long long> all;
    for (const auto &l : lat)
        all.insert(all.end(), l.begin(), l.end());
    ::close(sender);
    for (int fd : readers)
        ::close(fd);
    if (all.empty())
        return -1;
    std::sort(all.begin(), all.end());
    return double(all[all.size() * 99 / 100]) / 1e6;
}

void print(const char *name, double value, double floor, const char *unit, int decimals)
{
    char ratio[32];
    if (floor > 0)
        std::snprintf(ratio, sizeof ratio, "%.2f", value / floor);
    else
        std::snprintf(ratio, sizeof ratio, "%s", value == floor ? "1.00" : "inf");
    std::printf("%s: %.*f %s | floor %.*f %s | ratio %s\n", name, decimals, value, unit, decimals, floor, unit, ratio);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const char *exe = argc > 1 ? argv[1] : TAGCHAT_RELAY_EXE;
    ::signal(SIGPIPE, SIG_IGN);
    struct Figures {
        Rate rate;
        int chattyCut = 0;
        long long rss = 0;
        double p99 = 0;
    } fig[2]; // relay, floor
    for (int which = 0; which < 2; ++which) {
        auto start = [&] { return which == 0 ? startRelay(exe) : startFloor(); };
        Server s = start();
        fig[which].rate = fanOut(s.port, 20, 256LL * 1024 * 1024);
        stop(s);
        s = start();
        fig[which].chattyCut = chatty(s.port, 50, 3);
        stop(s);
        s = start();
        fig[which].rss = nonReaderRss(s, 50, 30, 512LL * 1024 * 1024);
        stop(s);
        s = start();
        fig[which].p99 = churnP99(s.port, 10000);
        stop(s);
    }
    print("relay-rate", fig[0].rate.mbPerS, fig[1].rate.mbPerS, "MB/s", 0);
    print("relay-cut-fast", fig[0].rate.cut + fig[0].chattyCut, fig[1].rate.cut + fig[1].chattyCut, "clients", 0);
    print("relay-rss", double(fig[0].rss) / 1024, double(fig[1].rss) / 1024, "MB", 1);
    print("relay-churn-p99", fig[0].p99, fig[1].p99, "ms", 2);
    return 0;
}
