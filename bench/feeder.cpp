/*
 * Runs a loopback server whose jobs are queued by the main thread and carried out in order on a
 * thread of its own. The mutex guards the queue and the stop flag; the current connection is left
 * to the jobs. Completion travels back as a queued call to the application object, so a
 * QCoreApplication must exist and its events be served for a wait to end.
 */
#include "feeder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <pthread.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

Feeder::Feeder()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(m_listen, 16) != 0)
        qFatal("feeder: cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    // The address was bound with port 0, so the system picked a free one and getsockname tells
    // which.
    m_port = ntohs(addr.sin_port);
    // Started last, when the socket and port the jobs rely on are set.
    m_thread = std::thread([this] { loop(); });
}

Feeder::~Feeder()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    closeConnection();
    ::close(m_listen);
}

std::shared_ptr<Feeder::Pending> Feeder::post(Job job)
{
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.emplace_back(std::move(job), pending);
    }
    m_wake.notify_all();
    return pending;
}

void Feeder::loop()
{
    pthread_setname_np(pthread_self(), "feeder");
    for (;;) {
        std::pair<Job, std::shared_ptr<Pending>> next;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            // Stopping does not drop queued jobs: the thread leaves only once the queue is empty,
            // so the destructor waits for them all.
            if (m_jobs.empty())
                return;
            next = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run with the mutex released, so other jobs can be posted meanwhile.
        next.first(*this);
        std::shared_ptr<Pending> pending = next.second;
        QMetaObject::invokeMethod(qApp, [pending] {
            pending->done = true;
            if (pending->loop)
                pending->loop->quit();
        }, Qt::QueuedConnection);
    }
}

bool Feeder::wait(const std::shared_ptr<Pending> &pending, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pending->done) {
        // The time left is worked out anew each turn, as the loop can end before the job has: with
        // 100 ms allowed and 30 gone, the next turn gets 70.
        const qint64 left = ms - t.elapsed();
        if (left <= 0)
            return false;
        QEventLoop loop;
        pending->loop = &loop;
        QTimer::singleShot(int(left), &loop, &QEventLoop::quit);
        loop.exec();
        // Cleared before the loop is destroyed, so a job finishing after a time-out finds no
        // dangling pointer.
        pending->loop = nullptr;
    }
    return true;
}

int Feeder::accept()
{
    closeConnection();
    m_fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_fd;
}

int Feeder::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool Feeder::writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
        // error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

void Feeder::drainInput()
{
    char buf[4096];
    while (m_fd >= 0 && ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

void Feeder::closeConnection()
{
    if (m_fd < 0)
        return;
    drainInput(); // unread input would turn the close into a reset
    ::shutdown(m_fd, SHUT_WR);
    ::close(m_fd);
    m_fd = -1;
}

qint64 Feeder::unsent() const
{
    int n = 0;
    if (m_fd < 0 || ::ioctl(m_fd, SIOCOUTQ, &n) != 0)
        return 0;
    return n;
}
