#pragma once
// What a window's first frame does not need waits until that frame is on the screen.
#include <functional>

class QWidget;

// Runs work once, on the window's thread, right after the first paint of the window (any of its
// widgets) has been handled and flushed; what waits for the same frame runs in the order asked
// for. Nothing runs if the window is destroyed before.
void afterFirstFrame(QWidget *window, std::function<void()> work);
