#pragma once
// Asking the desktop to draw the user's eye to the window (taskbar flash, urgency hint) when a
// block arrives while the user is elsewhere. The caption alert runs regardless; this is extra.
#include <functional>

class QWidget;

namespace attention {

// Whether a block arriving now should ask: only while the window is not the active one.
bool wanted(const QWidget *window);

// Called once for each received block.
void blockArrived(QWidget *window);

// How the desktop is asked; QApplication::alert unless replaced (the tests count the requests).
// Returns the one it replaces; an empty function restores the default.
using Request = std::function<void(QWidget *window)>;
Request setRequest(Request request);

} // namespace attention
