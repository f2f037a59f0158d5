#pragma once
#include <QString>

namespace platform {

// The program file's name without its directory, cut at its first dot, first character as it
// is and the rest in lower case.
QString applicationTitleFor(const QString &programPath);
QString applicationTitle();

// A full stop is added when the message's last character sorts after the full stop.
QString withFullStop(const QString &message);

// The application's error report: a modal box with a stop icon and OK. Other events keep being
// delivered while it is open.
void showErrorReport(const QString &message);

// Makes showErrorReport where handler errors end up.
void useErrorReport();

} // namespace platform
