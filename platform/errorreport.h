#pragma once
// platform/: the application's error box: its title, its full-stop rule, its text fitted to the screen.
#include <QString>

class QFont;
class QSize;

namespace platform {

// The program file's name without its directory, cut at its first dot, first character as it
// is and the rest in lower case.
QString applicationTitleFor(const QString &programPath);
QString applicationTitle();

// A full stop is added when the message's last character sorts after the full stop.
QString withFullStop(const QString &message);

// What the box shows of a text: all of it while, wrapped at the width of the screen's free area,
// it is no taller than that area; else its start and end with "…" between, half that width (at
// most 500 pixels) each, so a huge field text never has to be laid out whole.
QString fittedToScreen(const QString &text, const QFont &font, const QSize &available);

// The application's error report: a modal box with a stop icon and OK. Other events keep being
// delivered while it is open.
void showErrorReport(const QString &message);

// Makes showErrorReport where handler errors end up.
void useErrorReport();

} // namespace platform
