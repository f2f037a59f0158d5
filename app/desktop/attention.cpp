#include "attention.h"
#include <QApplication>
#include <QWidget>

namespace attention {

namespace {
// Until the window is activated again: the desktop decides how it shows it.
void askDesktop(QWidget *window) { QApplication::alert(window, 0); }

Request &current()
{
    static Request request = askDesktop;
    return request;
}
} // namespace

bool wanted(const QWidget *window) { return !window->isActiveWindow(); }

void blockArrived(QWidget *window)
{
    if (wanted(window))
        current()(window);
}

Request setRequest(Request request)
{
    Request previous = std::move(current());
    current() = request ? std::move(request) : Request(askDesktop);
    return previous;
}

} // namespace attention
