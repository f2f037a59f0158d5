#pragma once
// Reading back what was written: a folder's names, and a file read at any offset (from its end,
// for one). A failure reads as the system's own text for it ("Permission denied").
#include <QString>
#include <QStringList>

namespace platform {

enum class FolderListing { Listed, Missing, Failed };
// The names in a folder, without "." and ".."; a folder that does not exist is Missing, not a
// failure.
FolderListing listFolder(const QString &path, QStringList *names, QString *why);

// What an open handle is when it is not a regular file, for the user ("не файл, а FIFO");
// empty for a regular file.
QString whyNotAFile(qintptr handle);
// The same for a name, when it is there and is not a regular file; empty otherwise.
QString whyNotAFileAt(const QString &path);

class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    // False with *why set when the system refuses (or the name is a folder).
    bool open(const QString &path, QString *why);
    void close();
    // -1 with *why set on failure.
    qint64 size(QString *why) const;
    // Reads exactly n bytes at offset into to; false with *why set, or when the file ends first.
    bool readAt(qint64 offset, char *to, qint64 n, QString *why) const;
    // Where the hole (bytes the file system keeps no blocks for: zeros) that ends at pos begins;
    // pos when the bytes before it are data, or when the system cannot tell.
    qint64 holeStartBefore(qint64 pos) const;

private:
    static constexpr qintptr kClosed = -1;
    qintptr m_handle = kClosed;
};

} // namespace platform
