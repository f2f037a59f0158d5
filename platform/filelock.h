#pragma once
// A lock file held for as long as this object lives, so that two running programs never write
// to one place: flock() on POSIX, a file opened for nobody else on Windows. The system lets it go
// when the process ends, however it ends.
#include <QString>

namespace platform {

class FileLock {
public:
    enum class Result { Held, InUse, Failed };
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Makes the file where it is missing (0600) and takes the lock without waiting: InUse when
    // another process holds it, Failed with *why set when the system refuses (or the name is not
    // a regular file).
    Result lock(const QString &path, QString *why);

private:
    static constexpr qintptr kClosed = -1;
    qintptr m_handle = kClosed;
};

} // namespace platform
