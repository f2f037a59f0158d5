#include "appendfile.h"
#include "readfile.h" // whyNotAFile()
#include "syserror.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const QString &path, QString *why)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    // Without waiting: a FIFO in the file's place would hold the open until someone reads it.
    int fd;
    do
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int number = errno;
        const QString notAFile = whyNotAFileAt(path); // a FIFO nobody reads: ENXIO
        *why = notAFile.isEmpty() ? sys::errorDescription(number) : notAFile;
        return false;
    }
    if (const QString notAFile = whyNotAFile(fd); !notAFile.isEmpty()) {
        ::close(fd);
        *why = notAFile;
        return false;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    m_handle = fd;
    m_path = path;
    return true;
}

void AppendFile::close()
{
    if (m_handle != kClosed)
        ::close(int(m_handle));
    m_handle = kClosed;
}

bool AppendFile::appendWhole(QByteArrayView data, QString *why)
{
    const int fd = int(m_handle);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without saying why: the disk is full.
        const int number = n < 0 ? errno : ENOSPC;
        // The number is saved before this, as the calls below may change errno. If 12 of 30 bytes
        // went onto a 100-byte file, end is 112 and the cut falls at 100.
        if (done > 0) {
            // Appending leaves the offset after what went out: the line began that much before.
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            if (end >= done)
                while (::ftruncate(fd, end - done) != 0 && errno == EINTR) {
                }
        }
        *why = sys::errorDescription(number);
        return false;
    }
    return true;
}

// Applies to the whole process; write then returns the error, and appendWhole can cut back.
void keepRunningPastFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

} // namespace platform
