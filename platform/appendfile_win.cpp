/*
 * Appends data to a file through a Win32 append-only handle and takes a partly written piece back
 * out when a write fails. open() has to succeed before appendWhole(), which loops until all the
 * data is out or a write fails. The two share the handle for writing and the path for shortening
 * the file.
 */
#include "appendfile.h"
#include "readfile.h" // whyNotAFile()
#include "syserror.h"

#include <windows.h>

namespace platform {

namespace {
HANDLE handleOf(qintptr h) { return reinterpret_cast<HANDLE>(h); }
} // namespace

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const QString &path, QString *why)
{
    // Reopening would otherwise leak the earlier handle; after a failed open the object is closed.
    close();
    // Append access only: each write lands at the end, as one.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read first, since the calls behind whyNotAFileAt() may overwrite the thread's last
        // error.
        const DWORD number = GetLastError();
        const QString notAFile = whyNotAFileAt(path);
        *why = notAFile.isEmpty() ? sys::errorDescription(int(number)) : notAFile;
        return false;
    }
    if (const QString notAFile = whyNotAFile(reinterpret_cast<qintptr>(h)); !notAFile.isEmpty()) {
        // Not yet in m_handle, so close() would never release it.
        CloseHandle(h);
        *why = notAFile;
        return false;
    }
    m_handle = reinterpret_cast<qintptr>(h);
    m_path = path;
    return true;
}

void AppendFile::close()
{
    if (m_handle != kClosed)
        CloseHandle(handleOf(m_handle));
    m_handle = kClosed;
}

bool AppendFile::appendWhole(QByteArrayView data, QString *why)
{
    qsizetype done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        // WriteFile counts in 32 bits, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const DWORD chunk = DWORD(qMin<qsizetype>(data.size() - done, 1 << 30));
        const bool ok = WriteFile(handleOf(m_handle), data.data() + done, chunk, &wrote, nullptr);
        if (ok && wrote > 0) {
            done += wrote;
            continue;
        }
        // A write that takes nothing without saying why: the disk is full.
        const DWORD number = ok ? DWORD(ERROR_DISK_FULL) : GetLastError();
        if (done > 0) {
            // Append access cannot cut a file: a handle of its own for that.
            LARGE_INTEGER size {};
            const HANDLE cut = CreateFileW(reinterpret_cast<const wchar_t *>(m_path.utf16()), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
            if (cut != INVALID_HANDLE_VALUE) {
                if (GetFileSizeEx(cut, &size) && size.QuadPart >= done) {
                    // With 300 bytes written and the file now 1000 long, the new end is 700.
                    size.QuadPart -= done;
                    if (SetFilePointerEx(cut, size, nullptr, FILE_BEGIN))
                        SetEndOfFile(cut);
                }
                CloseHandle(cut);
            }
        }
        *why = sys::errorDescription(int(number));
        return false;
    }
    // Empty data also ends here, with no write made and *why untouched.
    return true;
}

void keepRunningPastFileSizeLimit() {}

} // namespace platform
