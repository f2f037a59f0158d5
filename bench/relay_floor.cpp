#include "relay_floor.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace relayfloor {

namespace {

constexpr long long kCut = 64LL * 1024 * 1024;
constexpr size_t kReadSize = 256 * 1024;
constexpr int kMaxGather = 256;
constexpr int kMaxAcceptsPerPass = 64;

struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size;
    unsigned long long from;
};

// A client's place in the log: the next block it is to get and how much of it went already.
struct Peer {
    int fd;
    unsigned long long id;
    long long next;          // absolute index into the log
    size_t offset = 0;       // into that block
    long long passed;        // log bytes behind it, its own blocks included
    long long ownAhead = 0;  // its own blocks' bytes ahead of it, which it never gets
    bool full = false;       // the system took less than offered: wait until it has room
    bool gone = false;
};

class Forwarder
{
public:
    explicit Forwarder(int listenFd) : buf_(kReadSize) { fds_.push_back({listenFd, POLLIN, 0}); }

    [[noreturn]] void run()
    {
        for (;;) {
            bool more = false; // what one call could not carry goes in the next pass, at once
            for (size_t i = 0; i < peers_.size(); ++i) {
                fds_[i + 1].events = short(POLLIN | (peers_[i].full ? POLLOUT : 0));
                more = more || (!peers_[i].full && waiting(peers_[i]) > 0);
            }
            if (::poll(fds_.data(), fds_.size(), more ? 0 : -1) < 0)
                continue;
            const size_t polled = peers_.size();
            if (fds_[0].revents & POLLIN)
                acceptSome();
            for (size_t i = 0; i < polled; ++i) {
                const short ev = fds_[i + 1].revents;
                if (ev & POLLOUT)
                    peers_[i].full = false;
                if (ev & (POLLIN | POLLHUP | POLLERR))
                    readFrom(peers_[i]);
            }
            for (Peer &p : peers_) {
                skipOwn(p);
                if (!p.gone && !p.full && waiting(p) > 0)
                    sendTo(p);
                if (waiting(p) > kCut)
                    p.gone = true;
            }
            dropGone();
            trimLog();
        }
    }

private:
    long long end() const { return first_ + (long long)log_.size(); }
    const Block &at(long long index) const { return log_[size_t(index - first_)]; }
    long long waiting(const Peer &p) const { return appended_ - p.passed - p.ownAhead; }

    void acceptSome()
    {
        for (int i = 0; i < kMaxAcceptsPerPass; ++i) {
            const int fd = ::accept4(fds_[0].fd, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0)
                return;
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            peers_.push_back({fd, nextId_++, end(), 0, appended_});
            fds_.push_back({fd, POLLIN, 0});
        }
    }

    void readFrom(Peer &p)
    {
        const ssize_t n = ::recv(p.fd, buf_.data(), buf_.size(), 0);
        if (n > 0) {
            Block b{std::unique_ptr<char[]>(new char[size_t(n)]), size_t(n), p.id};
            std::memcpy(b.bytes.get(), buf_.data(), size_t(n));
            log_.push_back(std::move(b));
            appended_ += n;
            p.ownAhead += n;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            p.gone = true;
        }
    }

    // Its own blocks are passed over where they stand.
    void skipOwn(Peer &p)
    {
        while (p.next < end() && at(p.next).from == p.id) {
            p.passed += (long long)at(p.next).size;
            p.ownAhead -= (long long)at(p.next).size;
            ++p.next;
        }
    }

    void sendTo(Peer &p)
    {
        iovec parts[kMaxGather];
        int count = 0;
        size_t offered = 0;
        for (long long i = p.next; i < end() && count < kMaxGather; ++i) {
            const Block &b = at(i);
            if (b.from == p.id)
                continue;
            const size_t skip = i == p.next ? p.offset : 0;
            parts[count++] = {b.bytes.get() + skip, b.size - skip};
            offered += b.size - skip;
        }
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = size_t(count);
        const ssize_t n = ::sendmsg(p.fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                p.full = true;
            else if (errno != EINTR)
                p.gone = true;
            return;
        }
        p.full = size_t(n) < offered;
        p.passed += n;
        size_t left = size_t(n);
        while (left > 0) {
            skipOwn(p);
            const size_t rest = at(p.next).size - p.offset;
            if (left < rest) {
                p.offset += left;
                break;
            }
            left -= rest;
            ++p.next;
            p.offset = 0;
        }
        skipOwn(p);
    }

    void dropGone()
    {
        for (size_t i = 0; i < peers_.size();) {
            if (!peers_[i].gone) {
                ++i;
                continue;
            }
            ::close(peers_[i].fd);
            peers_[i] = std::move(peers_.back());
            peers_.pop_back();
            fds_[i + 1] = fds_.back();
            fds_.pop_back();
        }
    }

    // Blocks every client is past are let go.
    void trimLog()
    {
        long long oldest = end();
        for (const Peer &p : peers_)
            oldest = std::min(oldest, p.next);
        while (first_ < oldest) {
            log_.pop_front();
            ++first_;
        }
    }

    std::vector<char> buf_;
    std::vector<pollfd> fds_; // the listener, then one per peer in the same order
    std::vector<Peer> peers_;
    std::deque<Block> log_;
    long long first_ = 0;     // absolute index of log_.front()
    long long appended_ = 0;  // bytes ever put in the log
    unsigned long long nextId_ = 1;
};

} // namespace

void run(int listenFd)
{
    Forwarder(listenFd).run();
}

} // namespace relayfloor
