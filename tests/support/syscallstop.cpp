#include "syscallstop.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t threadNamed(const QByteArray &name, pid_t process)
{
    const QDir tasks(process > 0 ? QStringLiteral("/proc/%1/task").arg(process) : QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.left(15)) // the system keeps 15
            return pid_t(tid.toInt());
    }
    return 0;
}

namespace {

// In the child of a process with threads: system calls only.
[[noreturn]] void trace(pid_t tid, long number, int nth, const char *cut, off_t cutTo, int out, int in)
{
    auto say = [out](char c) { (void)!::write(out, &c, 1); };
    if (::ptrace(PTRACE_SEIZE, tid, 0, PTRACE_O_TRACESYSGOOD) != 0 || ::ptrace(PTRACE_INTERRUPT, tid, 0, 0) != 0) {
        say('e');
        ::_exit(1);
    }
    int status = 0;
    if (::waitpid(tid, &status, __WALL) != tid) {
        say('e');
        ::_exit(1);
    }
    say('t');
    int seen = 0, signal = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, tid, 0, signal);
        signal = 0;
        if (::waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status))
            ::_exit(2);
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info {};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY
                && long(info.entry.nr) == number && ++seen == nth)
                break;
        } else if ((status >> 16) == 0) {
            signal = stop; // a signal for the thread: it gets it
        }
    }
    if (cut) {
        (void)!::truncate(cut, cutTo);
        say('c'); // before the thread goes on, so it is there once the call is made
    } else {
        say('h');
        // Until told, or until the thread's process ends (its end waits for the tracer to see it).
        for (;;) {
            pollfd told {in, POLLIN, 0};
            if (::poll(&told, 1, 10) != 0)
                break;
            if (::waitpid(tid, &status, WNOHANG | __WALL) == tid && (WIFEXITED(status) || WIFSIGNALED(status))) {
                say('x');
                ::_exit(0);
            }
        }
    }
    ::ptrace(PTRACE_DETACH, tid, 0, 0);
    say('r');
    ::_exit(0);
}

} // namespace

SyscallStop::SyscallStop(pid_t thread, long number, int nth, const QByteArray &cut, qint64 cutTo)
{
    int up[2], down[2];
    if (thread <= 0 || ::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) {
        m_whyNot = "no such thread, or no pipe";
        return;
    }
    ::signal(SIGPIPE, SIG_IGN); // telling a child that has ended (its thread's process ended) is no error
    const QByteArray path = cut; // its bytes, before the fork
    m_child = ::fork();
    if (m_child == 0)
        trace(thread, number, nth, path.isEmpty() ? nullptr : path.constData(), off_t(cutTo), up[1], down[0]);
    ::close(up[1]);
    ::close(down[0]);
    m_fromChild = up[0];
    m_toChild = down[1];
    char c = 0;
    ssize_t n;
    do
        n = ::read(m_fromChild, &c, 1);
    while (n < 0 && errno == EINTR);
    m_tracing = n == 1 && c == 't';
    if (!m_tracing)
        m_whyNot = "the child cannot trace the thread (ptrace refused)";
}

bool SyscallStop::reached()
{
    if (m_reached || !m_tracing)
        return m_reached;
    pollfd p {m_fromChild, POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, 0) == 1 && ::read(m_fromChild, &c, 1) == 1)
        m_reached = c == 'h' || c == 'c';
    return m_reached;
}

void SyscallStop::release()
{
    if (m_toChild >= 0) {
        (void)!::write(m_toChild, "g", 1);
        ::close(m_toChild);
        m_toChild = -1;
    }
    if (m_child > 0) {
        if (!m_reached) // still waiting for the call: stop tracing (the thread goes on)
            ::kill(m_child, SIGKILL);
        int status;
        while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
        }
        m_child = -1;
    }
}

SyscallStop::~SyscallStop()
{
    release();
    if (m_fromChild >= 0)
        ::close(m_fromChild);
}
