#include "firstframe.h"

#include "handlerguard.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace {

// One watch a window for all that waits for its first frame: each filter of the application
// sees every event the window gets until then.
class FirstFrameWatch : public QObject {
public:
    explicit FirstFrameWatch(QWidget *window) : QObject(window), m_window(window)
    {
        // The window itself may paint nothing where its children cover it: any widget of it counts.
        qApp->installEventFilter(this);
    }

    bool open() const { return m_open; }
    void add(std::function<void()> work) { m_work.push_back(std::move(work)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            qApp->removeEventFilter(this);
            m_open = false; // work asked for from now on waits for the next frame
            // Queued: after this paint and the flush of the frame it belongs to.
            QMetaObject::invokeMethod(this, [this] {
                // A work may open a box, whose own loop may see the window go.
                const QPointer<QObject> alive(this);
                const std::vector<std::function<void()>> works = std::move(m_work);
                for (const std::function<void()> &work : works) {
                    if (!alive)
                        return;
                    platform::guarded([&work] { work(); });
                }
                if (alive)
                    deleteLater();
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    const QObject *m_window; // compared, never used: its events keep coming while it is destroyed
    std::vector<std::function<void()>> m_work; // run in the order asked for
    bool m_open = true;
};

} // namespace

void afterFirstFrame(QWidget *window, std::function<void()> work)
{
    for (QObject *child : window->children()) {
        auto *watch = dynamic_cast<FirstFrameWatch *>(child);
        if (watch && watch->open()) {
            watch->add(std::move(work));
            return;
        }
    }
    (new FirstFrameWatch(window))->add(std::move(work));
}
