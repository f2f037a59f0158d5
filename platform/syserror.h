#pragma once
// The system's own description of one of its error numbers (errno, or a Windows / WinSock code),
// in the user's language as every other program there shows it; one implementation file per system.
#include <QString>

namespace platform::sys {

QString errorDescription(int number);

} // namespace platform::sys
