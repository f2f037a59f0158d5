#pragma once
// The far end of the benchmark's connections: a plain POSIX server on its own thread, so that what
// it does costs the window's thread nothing. Jobs run on that thread one after another; the main
// thread keeps serving its events while it waits for one.
#include <QtGlobal>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QEventLoop;

class Feeder {
public:
    Feeder();
    ~Feeder();
    quint16 port() const { return m_port; }

    struct Pending {
        bool done = false;           // main thread only
        QEventLoop *loop = nullptr;  // main thread only
    };
    using Job = std::function<void(Feeder &)>;
    std::shared_ptr<Pending> post(Job job);
    // Serves events until the job has run; false on time-out.
    static bool wait(const std::shared_ptr<Pending> &pending, int ms);
    bool run(Job job, int ms) { return wait(post(std::move(job)), ms); }

    // For jobs, on the feeder's thread.
    int accept();                  // takes the next connection; it becomes the current one
    int connection() const { return m_fd; }
    int release();                 // hands the current connection over: the caller closes it
    bool writeAll(const char *data, qint64 size) { return writeAll(m_fd, data, size); }
    static bool writeAll(int fd, const char *data, qint64 size);
    void drainInput();             // reads and drops whatever the client has sent
    void closeConnection();

    // Bytes written on the current connection the client's system has not acknowledged.
    qint64 unsent() const;

private:
    void loop();
    int m_listen = -1;
    int m_fd = -1;
    quint16 m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<Job, std::shared_ptr<Pending>>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

#include "localserver.h" // waitUntil(): serves events until a condition holds
