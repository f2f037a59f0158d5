/*
 * Takes an flock() on an opened or newly made file and keeps the descriptor as the sign of holding
 * it. lock() goes through open, the regular-file check and flock() in that order and sets m_handle
 * only after all three succeed, so the destructor closes nothing for a failed attempt.
 */
#include "filelock.h"
#include "readfile.h"  // whyNotAFile()
#include "syserror.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

FileLock::~FileLock()
{
    if (m_handle != kClosed)
        ::close(int(m_handle)); // lets the lock go
}

FileLock::Result FileLock::lock(const QString &path, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved first, because whyNotAFileAt() makes its own system call and may overwrite errno.
        const int number = errno;
        const QString notAFile = whyNotAFileAt(path);
        *why = notAFile.isEmpty() ? sys::errorDescription(number) : notAFile;
        return Result::Failed;
    }
    if (const QString notAFile = whyNotAFile(fd); !notAFile.isEmpty()) {
        ::close(fd);
        *why = notAFile;
        return Result::Failed;
    }
    int done;
    do
        done = ::flock(fd, LOCK_EX | LOCK_NB);
    while (done != 0 && errno == EINTR);
    if (done != 0) {
        // close() may change errno too.
        const int number = errno;
        ::close(fd);
        if (number == EWOULDBLOCK)
            return Result::InUse;
        *why = sys::errorDescription(number);
        return Result::Failed;
    }
    m_handle = fd;
    return Result::Held;
}

} // namespace platform
