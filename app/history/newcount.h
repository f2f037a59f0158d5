#pragma once
// history/: "5 новых", "1 новое", "21 новое", "111 новых": how many new lines, in Russian, the
// one rule the cue, the tray and the notifications say it by.
#include <QString>

namespace newcount {
// "новое" after 1, 21, 31 … (not 11, 111), "новых" after every other number.
QString word(int count);
// The number and its word.
QString text(int count);
// "1 упоминание", "3 упоминания", "5 упоминаний", "21 упоминание".
QString mentionsText(int count);
} // namespace newcount
