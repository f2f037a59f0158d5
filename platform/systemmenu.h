#pragma once
// platform/: an item of our own in a window's system menu (Alt+Space), as small Windows programs
// add theirs. Where the system has no such menu, nothing.
#include <QString>
#include <functional>

class QWidget;

namespace platform {

// chosen runs from the event loop, after the menu has closed.
void addSystemMenuItem(QWidget *window, const QString &text, std::function<void()> chosen);

} // namespace platform
