#include "syserror.h"

#include <windows.h>

namespace platform::sys {

QString errorDescription(int number)
{
    // The system's own text, in the user's language, as every other program there shows it.
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                                | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(number), 0,
                                        reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text;
    if (length > 0 && buffer)
        text = QString::fromWCharArray(buffer, int(length)).trimmed();
    if (buffer)
        LocalFree(buffer);
    if (text.isEmpty())
        text = QStringLiteral("Unknown error %1").arg(number);
    return text;
}

} // namespace platform::sys
