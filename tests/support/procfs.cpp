/*
 * Turns the files and links under one /proc directory into values. The constructor or thread()
 * fixes the path, and each accessor looks beneath it afresh, so two calls may see different
 * moments. A file that cannot be opened reads as empty, as when the process has ended since
 * processes() listed it.
 */
#include "procfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ProcEntry::ProcEntry(qint64 pid)
    : m_path(pid < 0 ? QStringLiteral("/proc/self") : QStringLiteral("/proc/%1").arg(pid))
{
}

ProcEntry ProcEntry::thread(const QString &tid) { return ProcEntry(QStringLiteral("/proc/self/task/") + tid); }

QList<qint64> ProcEntry::processes()
{
    QList<qint64> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number)
            out.append(pid);
    }
    return out;
}

QStringList ProcEntry::threads()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

QByteArray ProcEntry::read(const char *file) const
{
    QFile f(m_path + QLatin1Char('/') + QLatin1String(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> ProcEntry::stat() const
{
    const QByteArray line = read("stat");
    // The name may itself hold a bracket, so the last one ends it: "7 (a) b) S 1" gives "S", "1".
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : line.mid(end + 2).trimmed().split(' ');
}

qint64 ProcEntry::status(const char *key) const
{
    // The colon makes the whole key match, not just its beginning.
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : read("status").split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QString ProcEntry::name() const { return QString::fromUtf8(read("comm").trimmed()); }

QStringList ProcEntry::commandLine() const
{
    QStringList parts = QString::fromLocal8Bit(read("cmdline")).split(QLatin1Char('\0'));
    // Each argument ends in a NUL, so "ls\0-l\0" splits into three parts, the last empty.
    if (!parts.isEmpty() && parts.constLast().isEmpty())
        parts.removeLast();
    return parts;
}

QString ProcEntry::program() const { return QFileInfo(QFile::symLinkTarget(m_path + QStringLiteral("/exe"))).fileName(); }

QStringList ProcEntry::descriptorTargets() const
{
    QStringList out;
    // Links such as "socket:[5]" lead to no existing file, and QDir leaves broken links out unless
    // System is set.
    for (const QFileInfo &f : QDir(m_path + QStringLiteral("/fd")).entryInfoList(QDir::NoDotAndDotDot | QDir::System))
        out.append(f.symLinkTarget());
    return out;
}

QList<qint64> ProcEntry::memoryPages() const
{
    QList<qint64> out;
    // Splitting empty text still yields one field, so an unreadable statm gives a single 0.
    for (const QByteArray &field : read("statm").trimmed().split(' '))
        out.append(field.toLongLong());
    return out;
}
