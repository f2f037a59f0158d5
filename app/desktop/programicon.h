#pragma once
#include <QIcon>

// The program's icon (packaging/icons), built into the program: the window's and the tray's.
QIcon programIcon();
