/*
 * Keeps a PageReading told which page is in front and whether the window is active, from the tab
 * widget's signal and the window's own events.
 */
#include "readingwatcher.h"
#include "pagereading.h"

#include "handlerguard.h"

#include <QEvent>
#include <QPointer>
#include <QTabWidget>
#include <QWidget>

namespace {

// The window is its parent and so ends its life; the reading may go earlier, and its QPointer then
// turns null and stops the updates.
class ReadingWatcher : public QObject {
public:
    ReadingWatcher(QWidget *window, QTabWidget *pages, PageReading *reading)
        : QObject(window), m_watched(window), m_reading(reading)
    {
        // Signals and events tell only of changes, so the state at the start is set by hand.
        reading->setFrontPage(pages->currentIndex());
        reading->setWindowActive(window->isActiveWindow());
        connect(pages, &QTabWidget::currentChanged, this, [this](int page) {
            if (m_reading)
                platform::guarded([&] { m_reading->setFrontPage(page); });
        });
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The window is compared as it is, never cast: its events keep coming while it is destroyed.
        if (watched == m_watched && m_reading) {
            if (event->type() == QEvent::WindowActivate)
                platform::guarded([this] { m_reading->setWindowActive(true); });
            else if (event->type() == QEvent::WindowDeactivate)
                platform::guarded([this] { m_reading->setWindowActive(false); });
        }
        // The event is only observed; true would keep it from the window.
        return false;
    }

private:
    const QObject *m_watched;
    QPointer<PageReading> m_reading;
};

} // namespace

void watchReading(QWidget *window, QTabWidget *pages, PageReading *reading) { new ReadingWatcher(window, pages, reading); }
