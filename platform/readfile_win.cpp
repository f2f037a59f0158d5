/*
 * Lists folders and reads files by position through Win32 handles carried as qintptr.
 * ReadOnlyFile::open() stores a handle only after whyNotAFile() returns empty, and size() and
 * readAt() work on that handle. Error texts are made from GetLastError(), which has to be read
 * before another system call can replace it.
 */
#include "readfile.h"
#include "syserror.h"

#include <windows.h>

namespace platform {

namespace {
HANDLE handleOf(qintptr h) { return reinterpret_cast<HANDLE>(h); }
const wchar_t *wide(const QString &s) { return reinterpret_cast<const wchar_t *>(s.utf16()); }
} // namespace

FolderListing listFolder(const QString &path, QStringList *names, QString *why)
{
    names->clear();
    WIN32_FIND_DATAW found {};
    const QString pattern = path + QStringLiteral("\\*");
    const HANDLE h = FindFirstFileExW(wide(pattern), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD number = GetLastError();
        if (number == ERROR_FILE_NOT_FOUND || number == ERROR_PATH_NOT_FOUND)
            return FolderListing::Missing;
        *why = sys::errorDescription(int(number));
        return FolderListing::Failed;
    }
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names->append(name);
    } while (FindNextFileW(h, &found));
    // FindNextFileW() returns false both at the end and on an error; ERROR_NO_MORE_FILES marks the
    // plain end. The number is read before FindClose() can replace it.
    const DWORD number = GetLastError();
    FindClose(h);
    if (number != ERROR_NO_MORE_FILES) {
        *why = sys::errorDescription(int(number));
        return FolderListing::Failed;
    }
    return FolderListing::Listed;
}

QString whyNotAFile(qintptr handle)
{
    const HANDLE h = handleOf(handle);
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info {};
        if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return sys::errorDescription(int(ERROR_DIRECTORY));
        return {};
    }
    case FILE_TYPE_PIPE:
        return QStringLiteral("не файл, а канал");
    case FILE_TYPE_CHAR:
        return QStringLiteral("не файл, а устройство");
    default:
        return QStringLiteral("не обычный файл");
    }
}

QString whyNotAFileAt(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(wide(path));
    // A name that is missing or cannot be queried gives the invalid value and so an empty text; a
    // folder is the one kind recognised by name.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? sys::errorDescription(int(ERROR_DIRECTORY))
               : QString();
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

bool ReadOnlyFile::open(const QString &path, QString *why)
{
    close();
    // The three share flags let other programs go on writing, renaming or deleting the file while
    // it is open here. Without FILE_FLAG_BACKUP_SEMANTICS the system refuses to open a folder, so
    // a folder's name normally ends in the error branch below.
    const HANDLE h = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = sys::errorDescription(int(GetLastError()));
        return false;
    }
    if (const QString notAFile = whyNotAFile(reinterpret_cast<qintptr>(h)); !notAFile.isEmpty()) {
        CloseHandle(h);
        *why = notAFile;
        return false;
    }
    m_handle = reinterpret_cast<qintptr>(h);
    return true;
}

void ReadOnlyFile::close()
{
    if (m_handle != kClosed)
        CloseHandle(handleOf(m_handle));
    // Reset so that a second close(), such as the destructor's, does nothing.
    m_handle = kClosed;
}

qint64 ReadOnlyFile::size(QString *why) const
{
    LARGE_INTEGER size {};
    if (!GetFileSizeEx(handleOf(m_handle), &size)) {
        *why = sys::errorDescription(int(GetLastError()));
        return -1;
    }
    return qint64(size.QuadPart);
}

bool ReadOnlyFile::readAt(qint64 offset, char *to, qint64 n, QString *why) const
{
    while (n > 0) {
        OVERLAPPED at {};
        // The position goes in as two 32-bit halves: offset 5368709120 (5 GiB) gives Offset
        // 1073741824 and OffsetHigh 1.
        at.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(quint64(offset) >> 32);
        DWORD got = 0;
        // ReadFile() counts in a DWORD, so a long request is cut into chunks of at most 1 GiB: 2.5
        // GiB takes at least three rounds of the loop.
        const DWORD chunk = DWORD(qMin<qint64>(n, 1 << 30));
        if (!::ReadFile(handleOf(m_handle), to, chunk, &got, &at)) {
            // With an OVERLAPPED position, a read that starts at or past the end fails with
            // ERROR_HANDLE_EOF instead of succeeding with 0 bytes; both cases get the same text.
            const DWORD number = GetLastError();
            *why = number == ERROR_HANDLE_EOF ? QStringLiteral("the file ended early") : sys::errorDescription(int(number));
            return false;
        }
        if (got == 0) {
            *why = QStringLiteral("the file ended early");
            return false;
        }
        to += got;
        offset += got;
        n -= got;
    }
    return true;
}

// Holes are rare on NTFS (a file has to be marked sparse): what is there is read.
qint64 ReadOnlyFile::holeStartBefore(qint64 pos) const { return pos; }

} // namespace platform
