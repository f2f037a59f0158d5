#pragma once
// platform/: the window the program's boxes belong to. Owned, a box stands over that window
// (transient for it, centred on it) and has no taskbar button of its own.
class QWidget;

namespace platform {

// The main window, set once it is made; a box opened without it (before it, or after) has no owner.
void setDialogOwner(QWidget *window);

// Whom a box opening now belongs to: the modal box open at the time (an error over the prompt
// belongs to the prompt), else the main window, else none.
QWidget *dialogOwner();

} // namespace platform
