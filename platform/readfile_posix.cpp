/*
 * Lists folders, names what a non-regular file is, and reads a file by position.
 * ReadOnlyFile::open() keeps a descriptor only once whyNotAFile() has accepted it; size(),
 * readAt() and holeStartBefore() then work on that descriptor. The hole search moves the file
 * offset with lseek(), which does not disturb reads because pread() takes its own offset.
 */
#include "readfile.h"
#include "syserror.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FolderListing listFolder(const QString &path, QStringList *names, QString *why)
{
    names->clear();
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir) {
        if (errno == ENOENT)
            return FolderListing::Missing;
        *why = sys::errorDescription(errno);
        return FolderListing::Failed;
    }
    for (;;) {
        // readdir() returns null both at the end and on an error; only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(QFile::decodeName(name));
    }
    // Taken before closedir(), which may change errno.
    const int number = errno;
    ::closedir(dir);
    if (number != 0) {
        *why = sys::errorDescription(number);
        return FolderListing::Failed;
    }
    return FolderListing::Listed;
}

namespace {
QString kindText(mode_t mode)
{
    const mode_t type = mode & S_IFMT;
    if (type == S_IFREG)
        return {};
    return type == S_IFIFO   ? QStringLiteral("не файл, а FIFO")
           : type == S_IFDIR ? sys::errorDescription(EISDIR) // as the system says it on a write
           : type == S_IFSOCK ? QStringLiteral("не файл, а сокет")
           : type == S_IFCHR || type == S_IFBLK ? QStringLiteral("не файл, а устройство")
                                               : QStringLiteral("не обычный файл");
}
} // namespace

QString whyNotAFile(qintptr handle)
{
    struct stat st {};
    // A failed fstat() also gives a text, so open() rejects the handle in that case too.
    if (::fstat(int(handle), &st) != 0)
        return sys::errorDescription(errno);
    return kindText(st.st_mode);
}

QString whyNotAFileAt(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? kindText(st.st_mode) : QString();
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

bool ReadOnlyFile::open(const QString &path, QString *why)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // a pipe in its place never blocks
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *why = sys::errorDescription(errno);
        return false;
    }
    if (const QString notAFile = whyNotAFile(fd); !notAFile.isEmpty()) {
        *why = notAFile;
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

void ReadOnlyFile::close()
{
    if (m_handle != kClosed)
        ::close(int(m_handle));
    m_handle = kClosed;
}

qint64 ReadOnlyFile::size(QString *why) const
{
    struct stat st {};
    if (::fstat(int(m_handle), &st) != 0) {
        *why = sys::errorDescription(errno);
        return -1;
    }
    return qint64(st.st_size);
}

bool ReadOnlyFile::readAt(qint64 offset, char *to, qint64 n, QString *why) const
{
    // pread() may return less than asked, so pointer, offset and count move together: 10 bytes
    // wanted and 4 got leaves 6 to read at offset + 4.
    while (n > 0) {
        const ssize_t got = ::pread(int(m_handle), to, size_t(n), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *why = got < 0 ? sys::errorDescription(errno) : QStringLiteral("the file ended early");
            return false;
        }
        to += got;
        offset += got;
        n -= got;
    }
    return true;
}

qint64 ReadOnlyFile::holeStartBefore(qint64 pos) const
{
    // [x, pos) is all hole when the first data at or after x is at pos or later.
    auto holeFrom = [this, pos](qint64 x) {
        const off_t data = ::lseek(int(m_handle), off_t(x), SEEK_DATA);
        // ENXIO means no data from x to the end of the file, which counts as hole; any other error
        // counts as data.
        return data < 0 ? errno == ENXIO : qint64(data) >= pos;
    };
    if (pos <= 0 || !holeFrom(pos - 1))
        return pos;
    // Past this check offset 0 is known to have data between it and pos, as the search below needs
    // for its lower end.
    if (holeFrom(0))
        return 0;
    // With pos 100 and data in [0, 40), the probes 49, 24, 36, 42, 39, 40 narrow (0, 99] to (39,
    // 40], and 40 is returned.
    qint64 data = 0, hole = pos - 1; // the hole's start lies in (data, hole]
    while (hole - data > 1) {
        const qint64 mid = data + (hole - data) / 2;
        (holeFrom(mid) ? hole : data) = mid;
    }
    return hole;
}

} // namespace platform
