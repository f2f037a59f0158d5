// The caption alert: two timers hand over to each other once a second until the user clicks
// the window's bare background.
#include "Unit1.h"
#include <QTimer>

namespace {
// Enabling a running timer must not restart its second.
void enable(QTimer *timer)
{
    if (!timer->isActive())
        timer->start();
}
} // namespace

void TForm1::startAlert()
{
    // Set so: the user in front of the window sees the lines come.
    if (m_settings.alertOnlyInactive && isActiveWindow())
        return;
    setWindowTitle(alertCaption());
    enable(Timer1);
}

void TForm1::Timer1Timer()
{
    setWindowTitle(connectedCaption());
    enable(Timer2);
    Timer1->stop();
}

void TForm1::Timer2Timer()
{
    setWindowTitle(alertCaption());
    enable(Timer1);
    Timer2->stop();
}

void TForm1::stopAlert()
{
    Timer1->stop();
    Timer2->stop();
    setWindowTitle(ConnectedFlag == 1 ? connectedCaption() : idleCaption());
}

void TForm1::FormActivate() { stopAlert(); }
void TForm1::FormClick() { stopAlert(); }
