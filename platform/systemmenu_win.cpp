/*
 * Appends an entry to a window's native system menu and pairs it with an event filter that
 * recognises its command. The filter catches the matching WM_SYSCOMMAND and defers the callback
 * through a zero timer. Identifiers come from one unguarded counter shared by all windows.
 */
#include "systemmenu.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <windows.h>

namespace platform {
namespace {
// Below the system's own commands (0xF000 and up), whose low four bits the system uses.
constexpr UINT kFirstItem = 0x0010;
UINT nextItem = kFirstItem;

class SystemMenuItem : public QObject, public QAbstractNativeEventFilter {
public:
    SystemMenuItem(QWidget *window, UINT id, std::function<void()> chosen)
        : QObject(window), m_window(window), m_hwnd(reinterpret_cast<HWND>(window->winId())), m_id(id), m_chosen(std::move(chosen))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~SystemMenuItem() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        // The mask drops the low four bits, so a wParam of 0x0013 still matches item 0x0010.
        if (msg->message != WM_SYSCOMMAND || msg->hwnd != m_hwnd || (msg->wParam & 0xFFF0) != m_id)
            return false;
        // Not inside the system's menu loop: what it opens (a modal dialog) runs its own.
        QTimer::singleShot(0, this, [this] {
            if (m_window)
                m_chosen();
        });
        // Ends handling here, so the command goes no further.
        return true;
    }

private:
    QPointer<QWidget> m_window;
    HWND m_hwnd;
    UINT m_id;
    std::function<void()> m_chosen;
};
} // namespace

void addSystemMenuItem(QWidget *window, const QString &text, std::function<void()> chosen)
{
    const HWND hwnd = reinterpret_cast<HWND>(window->winId());
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    if (!menu)
        return;
    const UINT id = nextItem;
    // Steps of 0x10 keep the low four bits clear (0x0010, then 0x0020), as the filter's masked
    // comparison needs.
    nextItem += 0x10;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, id, reinterpret_cast<const wchar_t *>(text.utf16()));
    // The window owns it as parent; deletion with the window also removes the filter.
    new SystemMenuItem(window, id, std::move(chosen));
}

} // namespace platform
