#pragma once
// desktop/: the program's icon, for the window and the tray.
#include <QIcon>

// The program's icon (packaging/icons), built into the program: the window's and the tray's.
QIcon programIcon();
