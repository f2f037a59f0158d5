#pragma once
// desktop/: bringing the window to the front, as a click on a notification or on the tray asks.
class QWidget;

// Shows the window if it is hidden or minimized, raises it and asks for it to be active: what a
// click on a notification or on the tray icon means.
void bringToFront(QWidget *window);
