/*
 * Restores a minimized window, keeping its other states, then shows, raises and activates it.
 */
#include "windowfront.h"
#include <QWidget>

void bringToFront(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
