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
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(QFile::decodeName(name));
    }
    const int number = errno;
    ::closedir(dir);
    if (number != 0) {
        *why = sys::errorDescription(number);
        return FolderListing::Failed;
    }
    return FolderListing::Listed;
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
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = sys::errorDescription(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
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

} // namespace platform
