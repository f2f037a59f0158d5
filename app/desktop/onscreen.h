#pragma once
// desktop/: the window kept on its screen. Its designed place (or a remembered or asked one) is in
// pixels that scale with the display: at 175 % the designed window reaches past the bottom of a
// 1080-pixel screen.
class QWidget;

// Called before the window is shown: where any part of its frame would be off its screen's available
// area, the window is moved, and only if it is larger than that area, made smaller (its scroll
// bars then show), so that all of it is on the screen. A frame that already fits is left alone.
// The frame's own size is known to some systems only once the window is framed; the window is
// looked at again then.
void keepOnScreen(QWidget *window);
