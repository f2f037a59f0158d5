#pragma once
// The window's -geometry as the user gave it, in X's form [=][W{xX}H][{+-}X{+-}Y].
#include <QPoint>
#include <QSize>
#include <QStringList>
#include <optional>

class QWidget;

struct UserGeometry {
    std::optional<QSize> size;    // of the window's inside
    std::optional<QPoint> offset; // of the frame from the screen's edges below
    bool fromRight = false, fromBottom = false;
};

// The last -geometry (or --geometry) among the program's arguments; none if absent or malformed.
std::optional<UserGeometry> userGeometry(const QStringList &arguments);

// Takes -geometry and its value out of argv (as the application object takes its own options) and
// returns the new argc. The option is ours: Qt's own reading of it on X11 sets the native window
// alone, and the widget puts its own place back once the window manager has framed the window.
int takeGeometryOption(int argc, char *argv[]);

// Places a window not yet shown as asked; what was not asked for stays as it was.
void placeAsAsked(QWidget &window, const UserGeometry &geometry);
