#pragma once
// desktop/: the program's icon, for the window and the tray.
#include <QIcon>

// The program's icon (packaging/icons), built into the program: the window's and the tray's.
QIcon programIcon();
// Its sizes a title bar and a task bar draw (16 and 32): what the first frame needs of it, the
// larger sizes being read and sent to the display only after that frame.
QIcon programIconSmallSizes();
