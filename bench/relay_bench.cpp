// tagchat-relay-bench: the relay under load, side by side with a bare C forwarder on the same
// traffic (the floor: one poll loop, one shared copy of each block, a client more than 64 MB
// behind is cut, no push-back). Loopback only; every run is bounded in bytes and time.
// Each figure is one line "<name>: <value> <unit> | floor <value> <unit> | ratio <r>"; the exit
// code is 1 when a run's work did not happen as claimed (messages lost, no descriptor shortage).
#include "figureline.h"
#include "relay_floor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---- servers under test ----------------------------------------------------------------------

struct Server {
    pid_t pid = -1;
    int port = 0;
};

// A child's own descriptor limit, set before it runs the server.
void limitDescriptors(int limit)
{
    if (limit > 0) {
        const rlimit few{rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_NOFILE, &few);
    }
}

Server startFloor(int fdLimit = 0)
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
    if (s.pid == 0) {
        limitDescriptors(fdLimit);
        relayfloor::run(fd);
    }
    ::close(fd);
    return s;
}

Server startRelay(const char *exe, int fdLimit = 0)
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
        limitDescriptors(fdLimit);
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

// ---- messages that show whether they arrived whole ------------------------------------------

// A message of `size` bytes: a mark, its sender, its number, when it was meant to leave, and a
// filling that depends on sender and number, so a part of one never passes for a whole one.
constexpr unsigned char kMark = 0xA5;
constexpr size_t kHeader = 1 + 2 + 4 + 8;

unsigned char fillOf(int sender, uint32_t seq) { return (unsigned char)((sender * 31 + seq * 7) | 1); }

void makeMessage(char *out, size_t size, int sender, uint32_t seq, long long at)
{
    out[0] = char(kMark);
    const uint16_t who = uint16_t(sender);
    std::memcpy(out + 1, &who, 2);
    std::memcpy(out + 3, &seq, 4);
    std::memcpy(out + 7, &at, 8);
    std::memset(out + kHeader, fillOf(sender, seq), size - kHeader);
}

bool wholeAt(const char *p, size_t size, int senders, long long *at)
{
    if ((unsigned char)p[0] != kMark)
        return false;
    uint16_t who;
    uint32_t seq;
    std::memcpy(&who, p + 1, 2);
    std::memcpy(&seq, p + 3, 4);
    if (who >= senders || (unsigned char)p[kHeader] != fillOf(who, seq))
        return false;
    // Every filling byte equals the first when the filling equals itself shifted by one.
    if (std::memcmp(p + kHeader, p + kHeader + 1, size - kHeader - 1) != 0)
        return false;
    std::memcpy(at, p + 7, 8);
    return true;
}

// One reading client's view: whole messages and their latencies; a torn one is skipped up to
// the next whole message, as a receiver resyncing would.
struct Receiver {
    size_t size;
    int senders;
    std::string carry;
    long long bytes = 0;
    long long whole = 0;
    long long resynced = 0;
    std::vector<long long> latencyNs;

    void take(const char *data, size_t n)
    {
        bytes += (long long)n;
        const long long now = nowNs();
        if (!carry.empty()) {
            carry.append(data, n);
            data = carry.data();
            n = carry.size();
        }
        size_t pos = 0;
        while (n - pos >= size) {
            long long at;
            if (wholeAt(data + pos, size, senders, &at)) {
                ++whole;
                latencyNs.push_back(now - at);
                pos += size;
                continue;
            }
            size_t next = pos + 1;
            while (next + size <= n && !wholeAt(data + next, size, senders, &at))
                ++next;
            resynced += (long long)(next - pos);
            pos = next;
        }
        carry = std::string(data + pos, n - pos);
    }
};

int connectNonBlocking(int port)
{
    const int fd = connectTo(port);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// A client that sends on a timetable and reads whatever comes, in a poll loop of its thread.
struct Talker {
    int fd = -1;
    int index = 0;
    bool reads = true;
    int toSend = 0;
    uint32_t sent = 0;
    long long firstNs = 0;
    long long everyNs = 0;
    std::string out; // what the system has not taken yet
    std::unique_ptr<Receiver> in;
};

struct TalkResult {
    long long torn = 0;      // messages others sent that did not arrive whole
    long long resynced = 0;  // bytes skipped to find the next whole message
    long long missing = 0;   // bytes that never arrived at a reader
    double p99Ms = 0;
    double worstMs = 0;
    bool ok = false;
};

// Runs the talkers in `threads` loops until every reader has every message the others sent or
// the deadline; messages are `size` bytes. Each loop waits on epoll and touches only the
// talkers with something to do, so the clients' own cost does not grow with their number.
TalkResult talk(std::vector<Talker> &talkers, size_t size, int threads, Clock::time_point deadline)
{
    const int senders = int(talkers.size());
    long long totalSent = 0;
    for (const Talker &t : talkers)
        totalSent += t.toSend;
    for (Talker &t : talkers) {
        if (t.in)
            t.in->latencyNs.reserve(size_t(totalSent - t.toSend));
    }
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; ++w) {
        pool.emplace_back([&, w] {
            std::vector<Talker *> mine;
            for (size_t i = size_t(w); i < talkers.size(); i += size_t(threads))
                mine.push_back(&talkers[i]);
            const int ep = ::epoll_create1(EPOLL_CLOEXEC);
            size_t reading = 0; // readers still short of what the others send
            size_t sending = 0; // talkers with messages still to send or to hand over
            auto watch = [ep](Talker &t, int op) {
                epoll_event ev{};
                ev.events = (t.reads ? EPOLLIN : 0) | (t.out.empty() ? 0 : EPOLLOUT);
                ev.data.ptr = &t;
                ::epoll_ctl(ep, op, t.fd, &ev);
            };
            for (Talker *t : mine) {
                t->reads = t->reads && t->in && totalSent > t->toSend;
                reading += t->reads ? 1 : 0;
                sending += t->toSend > 0 ? 1 : 0;
                watch(*t, EPOLL_CTL_ADD);
            }
            // Hands over what the system takes; true once all of it is sent.
            auto flushOut = [&](Talker &t) {
                const bool wasBlocked = !t.out.empty();
                while (!t.out.empty()) {
                    const ssize_t n = ::send(t.fd, t.out.data(), t.out.size(), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    t.out.erase(0, size_t(n));
                }
                if (wasBlocked != !t.out.empty())
                    watch(t, EPOLL_CTL_MOD);
                return int(t.sent) == t.toSend && t.out.empty();
            };
            std::vector<char> buf(256 * 1024);
            std::vector<char> msg(size);
            std::vector<epoll_event> events(mine.size() + 1);
            long long wake = 0;
            while ((reading > 0 || sending > 0) && Clock::now() < deadline) {
                long long now = nowNs();
                if (now >= wake) {
                    wake = now + 50'000'000;
                    for (Talker *tp : mine) {
                        Talker &t = *tp;
                        if (int(t.sent) == t.toSend)
                            continue;
                        const bool blocked = !t.out.empty();
                        while (int(t.sent) < t.toSend && t.firstNs + (long long)t.sent * t.everyNs <= now) {
                            makeMessage(msg.data(), size, t.index, t.sent, t.firstNs + (long long)t.sent * t.everyNs);
                            t.out.append(msg.data(), size);
                            ++t.sent;
                        }
                        if (!blocked && flushOut(t))
                            --sending;
                        if (int(t.sent) < t.toSend)
                            wake = std::min(wake, t.firstNs + (long long)t.sent * t.everyNs);
                    }
                    now = nowNs();
                }
                const long long waitNs = std::max(0LL, wake - now);
                const timespec timeout{time_t(waitNs / 1'000'000'000), long(waitNs % 1'000'000'000)};
                const int n = ::epoll_pwait2(ep, events.data(), int(events.size()), &timeout, nullptr);
                for (int e = 0; e < n; ++e) {
                    Talker &t = *static_cast<Talker *>(events[size_t(e)].data.ptr);
                    if ((events[size_t(e)].events & EPOLLOUT) && !t.out.empty() && flushOut(t))
                        --sending;
                    if (!t.reads || !(events[size_t(e)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                        continue;
                    const long long want = (totalSent - t.toSend) * (long long)size;
                    const ssize_t got = ::recv(t.fd, buf.data(), buf.size(), MSG_DONTWAIT);
                    if (got > 0)
                        t.in->take(buf.data(), size_t(got));
                    const bool cut = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR); // counted as missing
                    if (cut || t.in->bytes >= want) {
                        --reading;
                        t.reads = false;
                        watch(t, EPOLL_CTL_MOD);
                    }
                }
            }
            ::close(ep);
        });
    }
    for (auto &t : pool)
        t.join();
    TalkResult r;
    std::vector<long long> all;
    r.ok = true;
    for (const Talker &t : talkers) {
        if (!t.in)
            continue;
        const long long expected = totalSent - t.toSend;
        r.torn += expected - t.in->whole;
        r.resynced += t.in->resynced;
        r.missing += expected * (long long)size - t.in->bytes;
        all.insert(all.end(), t.in->latencyNs.begin(), t.in->latencyNs.end());
    }
    r.ok = r.missing == 0 && !all.empty();
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        r.p99Ms = double(all[all.size() * 99 / 100]) / 1e6;
        r.worstMs = double(all.back()) / 1e6;
    }
    return r;
}

// 20 senders that read, 250 messages of 1,000 B a second each for `seconds`, among 30 clients
// that never read (the server has to hold back or cut).
TalkResult tornRun(int port, int seconds)
{
    std::vector<Talker> talkers(20);
    std::vector<int> idle;
    for (int i = 0; i < 30; ++i)
        idle.push_back(connectTo(port));
    const long long start = nowNs() + 300'000'000;
    for (int i = 0; i < 20; ++i) {
        Talker &t = talkers[size_t(i)];
        t.fd = connectNonBlocking(port);
        t.index = i;
        t.toSend = 250 * seconds;
        t.everyNs = 4'000'000;
        t.firstNs = start + i * 200'000; // spread over the 4 ms
        t.in = std::make_unique<Receiver>(Receiver{1000, 20});
    }
    const TalkResult r = talk(talkers, 1000, 2, Clock::now() + std::chrono::seconds(seconds + 30));
    for (const Talker &t : talkers)
        ::close(t.fd);
    for (int fd : idle)
        ::close(fd);
    return r;
}

// 500 clients that all read, each sending 20 messages of 200 B, 10 a second.
TalkResult crowdRun(int port)
{
    std::vector<Talker> talkers(500);
    for (int i = 0; i < 500; ++i) {
        Talker &t = talkers[size_t(i)];
        t.fd = connectNonBlocking(port);
        t.index = i;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // all taken in
    const long long start = nowNs() + 100'000'000;
    for (int i = 0; i < 500; ++i) {
        Talker &t = talkers[size_t(i)];
        t.toSend = 20;
        t.everyNs = 100'000'000;
        t.firstNs = start + (long long)i * 200'000; // spread over the 100 ms
        t.in = std::make_unique<Receiver>(Receiver{200, 500});
    }
    const TalkResult r = talk(talkers, 200, 4, Clock::now() + std::chrono::seconds(60));
    for (const Talker &t : talkers)
        ::close(t.fd);
    return r;
}

int openDescriptors(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", int(pid));
    int n = 0;
    if (DIR *d = ::opendir(path)) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n - 2;
}

// A connect that is not waited for: the server may not take it in for a while.
int startConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

// With room for 64 descriptors: a reader, then 200 connections; 180 of them close. Seconds from
// then until a fresh client's message reaches the reader, or -1 past the deadline. `full` tells
// whether the server really ran out.
double fdRecover(Server &server, bool *full)
{
    const int reader = connectTo(server.port);
    settle();
    std::vector<int> crowd;
    for (int i = 0; i < 200; ++i) {
        crowd.push_back(startConnect(server.port));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    *full = openDescriptors(server.pid) >= 60;
    for (int i = 0; i < 180; ++i)
        ::close(crowd[size_t(i)]);
    const auto freed = Clock::now();
    // A fresh client that tries again every 50 ms, as a connect the full backlog dropped would
    // only be retried by the system a second later.
    std::vector<int> attempts;
    std::vector<bool> said;
    auto lastTry = freed - std::chrono::seconds(1);
    const std::string hello = "#chat1fresh";
    std::string got;
    double seconds = -1;
    while (Clock::now() - freed < std::chrono::seconds(70)) {
        if (Clock::now() - lastTry >= std::chrono::milliseconds(50)) {
            lastTry = Clock::now();
            attempts.push_back(startConnect(server.port));
            said.push_back(false);
        }
        std::vector<pollfd> fds{{reader, POLLIN, 0}};
        for (int fd : attempts)
            fds.push_back({fd, POLLOUT, 0});
        ::poll(fds.data(), fds.size(), 20);
        for (size_t i = 0; i < attempts.size(); ++i) {
            if (!said[i] && (fds[i + 1].revents & POLLOUT)) {
                said[i] = true;
                ::send(attempts[i], hello.data(), hello.size(), MSG_NOSIGNAL);
            }
        }
        if (fds[0].revents & POLLIN) {
            char buf[4096];
            const ssize_t n = ::recv(reader, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n > 0)
                got.append(buf, size_t(n));
        }
        if (got.find("fresh") != std::string::npos) {
            seconds = std::chrono::duration<double>(Clock::now() - freed).count();
            break;
        }
    }
    for (int fd : attempts)
        ::close(fd);
    for (size_t i = 180; i < crowd.size(); ++i)
        ::close(crowd[i]);
    ::close(reader);
    return seconds;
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
        TalkResult torn;
        TalkResult crowd;
        double fdRecover = -1;
        bool fdFull = false;
    } fig[2]; // relay, floor
    // TAGCHAT_RELAY_BENCH_ONLY=torn,crowd,... runs those parts only.
    const char *only = std::getenv("TAGCHAT_RELAY_BENCH_ONLY");
    auto runs = [only](const char *part) { return !only || std::strstr(only, part) != nullptr; };
    for (int which = 0; which < 2; ++which) {
        auto start = [&](int fdLimit = 0) { return which == 0 ? startRelay(exe, fdLimit) : startFloor(fdLimit); };
        Server s;
        if (runs("rate")) {
            s = start();
            fig[which].rate = fanOut(s.port, 20, 256LL * 1024 * 1024);
            stop(s);
        }
        if (runs("cut")) {
            s = start();
            fig[which].chattyCut = chatty(s.port, 50, 3);
            stop(s);
        }
        if (runs("rss")) {
            s = start();
            fig[which].rss = nonReaderRss(s, 50, 30, 512LL * 1024 * 1024);
            stop(s);
        }
        if (runs("churn")) {
            s = start();
            fig[which].p99 = churnP99(s.port, 10000);
            stop(s);
        }
        if (runs("torn")) {
            s = start();
            fig[which].torn = tornRun(s.port, 16);
            stop(s);
        }
        if (runs("crowd")) {
            s = start();
            fig[which].crowd = crowdRun(s.port);
            stop(s);
        }
        if (runs("fd")) {
            s = start(64);
            fig[which].fdRecover = fdRecover(s, &fig[which].fdFull);
            stop(s);
        }
    }
    if (runs("rate"))
        printFigure("relay-rate", fig[0].rate.mbPerS, fig[1].rate.mbPerS, "MB/s", 0);
    if (runs("rate") && runs("cut"))
        printFigure("relay-cut-fast", fig[0].rate.cut + fig[0].chattyCut, fig[1].rate.cut + fig[1].chattyCut, "clients", 0);
    if (runs("rss"))
        printFigure("relay-rss", double(fig[0].rss) / 1024, double(fig[1].rss) / 1024, "MB", 1);
    if (runs("churn"))
        printFigure("relay-churn-p99", fig[0].p99, fig[1].p99, "ms", 2);
    if (runs("torn")) {
        printFigure("relay-torn", double(fig[0].torn.torn), double(fig[1].torn.torn), "messages", 0);
        printFigure("relay-torn-resynced", double(fig[0].torn.resynced) / 1024, double(fig[1].torn.resynced) / 1024, "KB", 0);
        printFigure("relay-torn-worst", fig[0].torn.worstMs, fig[1].torn.worstMs, "ms", 0);
    }
    if (runs("crowd")) {
        printFigure("relay-crowd-p99", fig[0].crowd.p99Ms, fig[1].crowd.p99Ms, "ms", 0);
        printFigure("relay-crowd-worst", fig[0].crowd.worstMs, fig[1].crowd.worstMs, "ms", 0);
    }
    if (runs("fd"))
        printFigure("relay-fd-recover", fig[0].fdRecover, fig[1].fdRecover, "s", 3);
    // Figures from work that did not happen as claimed are no figures.
    bool ok = true;
    for (int which = 0; which < 2; ++which) {
        const char *who = which == 0 ? "relay" : "floor";
        if ((runs("torn") && !fig[which].torn.ok) || (runs("crowd") && !fig[which].crowd.ok)) {
            std::printf("FAILED: %s: readers missed %lld + %lld bytes\n", who, fig[which].torn.missing, fig[which].crowd.missing);
            ok = false;
        }
        if (runs("fd") && (!fig[which].fdFull || fig[which].fdRecover < 0)) {
            std::printf("FAILED: %s: %s\n", who, !fig[which].fdFull ? "never ran out of descriptors" : "a fresh client was not served within 70 s");
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
