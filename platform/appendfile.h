#pragma once
// A file that lines are added to at its end, each whole or not at all: when the system takes only
// part of one (a full disk, a file-size limit), the file is cut back to where the line began. A
// failure reads as the system's own text for it ("No space left on device").
#include <QByteArrayView>
#include <QString>

namespace platform {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // Opens the file for appending, made readable and writable by its owner only where it does
    // not exist yet; false with *why set when the system refuses, or when the name is not a
    // regular file (a FIFO, a device: never waited for).
    bool open(const QString &path, QString *why);
    bool isOpen() const { return m_handle != kClosed; }
    void close();

    // Adds all of data at the end, or nothing; false with *why set.
    bool appendWhole(QByteArrayView data, QString *why);

private:
    static constexpr qintptr kClosed = -1;
    qintptr m_handle = kClosed;
    QString m_path;
};

// A write past the process's file-size limit fails (EFBIG) instead of ending the process
// (SIGXFSZ); nothing to do where the system has no such signal.
void keepRunningPastFileSizeLimit();

} // namespace platform
