/*
 * Does nothing: the arguments are dropped and chosen never runs.
 */
#include "systemmenu.h"

namespace platform {

void addSystemMenuItem(QWidget *, const QString &, std::function<void()>) {}

} // namespace platform
