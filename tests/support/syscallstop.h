#pragma once
// A thread of this process stopped as it enters a system call, as a disk that does not answer
// stops it: a child process traces it (ptrace) and lets it make the call when told. Linux, with
// the right to trace (root here). What the thread holds meanwhile is what it holds in that call.
#include <QByteArray>
#include <sys/types.h>

// The thread of that name (a QThread's object name) of this process or another, or 0.
pid_t threadNamed(const QByteArray &name, pid_t process = 0);

class SyscallStop {
public:
    // From now on, the thread's `nth` entry into system call `number` (SYS_write, ...). With a
    // path to cut, that file is truncated to cutTo bytes there and the call made at once;
    // else the thread waits there until release().
    SyscallStop(pid_t thread, long number, int nth = 1, const QByteArray &cut = {}, qint64 cutTo = 0);
    ~SyscallStop(); // lets the thread go on, stopped or not
    SyscallStop(const SyscallStop &) = delete;
    SyscallStop &operator=(const SyscallStop &) = delete;

    // Whether the child traces the thread; why not, when it does not.
    bool tracing() const { return m_tracing; }
    QByteArray whyNot() const { return m_whyNot; }
    // Whether the thread has got there (it waits there, or the file was cut); does not wait.
    bool reached();
    void release();

private:
    pid_t m_child = -1;
    int m_fromChild = -1, m_toChild = -1;
    bool m_tracing = false, m_reached = false;
    QByteArray m_whyNot;
};
