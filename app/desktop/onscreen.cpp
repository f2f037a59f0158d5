#include "onscreen.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace {

class OnScreen : public QObject {
public:
    explicit OnScreen(QWidget *window) : QObject(window), m_window(window) { window->installEventFilter(this); }

    // framed: the frame's size is known, and the place is the one the window was given before,
    // which the toolkit puts the frame back to once the window manager has framed it.
    void fit(bool framed)
    {
        QWindow *handle = m_window->windowHandle();
        const QScreen *screen = m_window->screen();
        if (!screen)
            return;
        m_frame = handle ? handle->frameMargins() : QMargins();
        QRect area = screen->availableGeometry();
        // At a fractional scale the area's edges are rounded to whole logical pixels, and a frame
        // touching them may end a device pixel past the screen: kept one logical pixel inside.
        if (const qreal ratio = screen->devicePixelRatio(); ratio != std::floor(ratio))
            area.adjust(1, 1, -1, -1);
        QRect outer = m_window->geometry().marginsAdded(m_frame);
        if (framed)
            outer.moveTopLeft(m_place);
        m_place = outer.topLeft();
        if (area.contains(outer))
            return;
        const QSize size = outer.size().boundedTo(area.size());
        const QPoint at(qBound(area.left(), outer.left(), area.right() + 1 - size.width()),
                        qBound(area.top(), outer.top(), area.bottom() + 1 - size.height()));
        if (size != outer.size())
            m_window->resize((size - QSize(m_frame.left() + m_frame.right(), m_frame.top() + m_frame.bottom()))
                                 .expandedTo(m_window->minimumSize()));
        m_window->move(at); // a top-level's place is its frame's
        m_place = at;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        // Once the frame's size is known (as the window is shown on Windows, once a window manager
        // has framed it on X11): once more with it.
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && m_window->isVisible()
            && m_window->windowHandle() && m_window->windowHandle()->frameMargins() != m_frame) {
            fit(true);
            if (!m_frame.isNull())
                deleteLater();
        }
        return false;
    }

private:
    QWidget *m_window;
    QMargins m_frame;
    QPoint m_place; // of the frame, as last given
};

} // namespace

void keepOnScreen(QWidget *window)
{
    // Placed before it is shown, as its designed place is; the frame the system knows then counts.
    auto *keeper = new OnScreen(window);
    keeper->fit(false);
}
