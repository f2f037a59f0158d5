#include "rememberedplace.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
// Enough of the title bar to take hold of it with the mouse.
constexpr int kGripWidth = 40;
constexpr int kGripHeight = 10;
constexpr int kTitleBarHeight = 24;
} // namespace

bool titleBarOnAScreen(const QRect &place)
{
    const QRect titleBar(place.topLeft(), QSize(place.width(), kTitleBarHeight));
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect shown = titleBar & screen->availableGeometry();
        if (shown.width() >= kGripWidth && shown.height() >= kGripHeight)
            return true;
    }
    return false;
}
