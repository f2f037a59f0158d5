#pragma once
// What the program does from its command line to its window on the screen: the settings file
// read (unless --no-settings), the command line over it, the window placed and shown; after the
// first frame, the box naming what the file had that was not taken, and the connect at start.
#include "commandline.h"
#include "usergeometry.h"

#include <optional>

class TForm1;

void startWindow(TForm1 &form, const StartOptions &options, const std::optional<UserGeometry> &asked);
