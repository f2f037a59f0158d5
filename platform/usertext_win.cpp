#include "usertext.h"

#include <windows.h>

namespace platform {

namespace {

// A window program has standard handles only when whoever started it gave them (a redirect to a
// file or pipe, a console program's own handles).
bool writeTo(HANDLE handle, const QString &text)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode)) {
        // The shell does not wait for a window program and has shown its prompt already: the text
        // starts on a line of its own.
        const QString onItsOwnLine = QLatin1String("\r\n") + text;
        return WriteConsoleW(handle, reinterpret_cast<const wchar_t *>(onItsOwnLine.utf16()), DWORD(onItsOwnLine.size()),
                             &written, nullptr);
    }
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN)
        return false;
    const QByteArray bytes = text.toUtf8();
    return WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr) && written == DWORD(bytes.size());
}

// Windows line ends for a console or a file the user opens in an editor.
QString withCrLf(QString text) { return text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\n'), QLatin1String("\r\n")); }

} // namespace

void tellUser(const QString &output, const QString &error, const QString &title)
{
    const QString out = withCrLf(output);
    const QString err = error.isEmpty() ? QString() : withCrLf(error + QLatin1Char('\n'));
    bool outDone = out.isEmpty() || writeTo(GetStdHandle(STD_OUTPUT_HANDLE), out);
    bool errDone = err.isEmpty() || writeTo(GetStdHandle(STD_ERROR_HANDLE), err);
    if (outDone && errDone)
        return;
    // Started from a console without handles: the console is the one the user typed into.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            const QString text = (outDone ? QString() : out) + (errDone ? QString() : err);
            outDone = errDone = writeTo(console, text);
            CloseHandle(console);
        }
        FreeConsole();
        if (outDone && errDone)
            return;
    }
    // Started from Explorer or a shortcut: no console to tell.
    const QString text = (outDone ? QString() : output) + (errDone ? QString() : error);
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.trimmed().utf16()),
                reinterpret_cast<const wchar_t *>(title.utf16()),
                MB_OK | MB_SETFOREGROUND | (errDone ? MB_ICONINFORMATION : MB_ICONSTOP));
}

} // namespace platform
