#pragma once
// The one reader of Linux's /proc for the tests and the benchmark: a process (or one of this
// process's threads) as the kernel accounts for it. Reads that find nothing give empty values.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class ProcEntry {
public:
    // /proc/<pid>; without one, this process (/proc/self).
    explicit ProcEntry(qint64 pid = -1);
    // One of this process's threads, by its id as /proc/self/task lists it.
    static ProcEntry thread(const QString &tid);
    // Every process there is, and this process's threads.
    static QList<qint64> processes();
    static QStringList threads();

    // The fields of `stat` after the command name: state, ppid, ... (the name may hold spaces).
    QList<QByteArray> stat() const;
    // A number from `status` ("VmRSS" in kB, "voluntary_ctxt_switches"); -1 when not there.
    qint64 status(const char *key) const;
    // `comm`, `cmdline` split at its NULs, and the file name of the program `exe` points to.
    QString name() const;
    QStringList commandLine() const;
    QString program() const;
    // Where each open descriptor points ("socket:[…]", "anon_inode:[eventfd]", a path).
    QStringList descriptorTargets() const;
    // The process's memory in pages: its size and what is resident (`statm`).
    QList<qint64> memoryPages() const;

private:
    explicit ProcEntry(QString path) : m_path(std::move(path)) {}
    QByteArray read(const char *file) const;
    QString m_path;
};
