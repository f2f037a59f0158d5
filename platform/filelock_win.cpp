/*
 * Uses the open handle itself as the lock: with share mode 0 the system refuses a second open, and
 * lock() reads that refusal as InUse. A handle that passes the regular-file check is kept in
 * m_handle until the destructor closes it.
 */
#include "filelock.h"
#include "readfile.h"  // whyNotAFile()
#include "syserror.h"

#include <windows.h>

namespace platform {

FileLock::~FileLock()
{
    if (m_handle != kClosed)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle)); // lets the lock go
}

FileLock::Result FileLock::lock(const QString &path, QString *why)
{
    // Shared with nobody: a second open, from any process, fails while this one is held.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read at once, since whyNotAFileAt() calls the system again and may replace the last
        // error.
        const DWORD number = GetLastError();
        if (number == ERROR_SHARING_VIOLATION || number == ERROR_LOCK_VIOLATION)
            return Result::InUse;
        const QString notAFile = whyNotAFileAt(path);
        *why = notAFile.isEmpty() ? sys::errorDescription(int(number)) : notAFile;
        return Result::Failed;
    }
    if (const QString notAFile = whyNotAFile(reinterpret_cast<qintptr>(h)); !notAFile.isEmpty()) {
        CloseHandle(h);
        *why = notAFile;
        return Result::Failed;
    }
    m_handle = reinterpret_cast<qintptr>(h);
    return Result::Held;
}

} // namespace platform
