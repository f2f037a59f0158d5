#include "firstframe.h"

#include "handlerguard.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget *window, std::function<void()> work) : QObject(window), m_window(window), m_work(std::move(work))
    {
        // The window itself may paint nothing where its children cover it: any widget of it counts.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            qApp->removeEventFilter(this);
            // Queued: after this paint and the flush of the frame it belongs to.
            QMetaObject::invokeMethod(this, [this] {
                platform::guarded([this] { m_work(); });
                deleteLater();
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    const QObject *m_window; // compared, never used: its events keep coming while it is destroyed
    std::function<void()> m_work;
};

} // namespace

void afterFirstFrame(QWidget *window, std::function<void()> work) { new FirstFrameWatch(window, std::move(work)); }
