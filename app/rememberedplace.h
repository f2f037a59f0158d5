#pragma once
// Whether a window place kept from an earlier run can still be used: a monitor may have been
// unplugged since, and a window whose title bar is on no screen cannot be moved back.
#include <QRect>

// place: the frame's top left and the inside's size, as -geometry gives them.
bool titleBarOnAScreen(const QRect &place);
