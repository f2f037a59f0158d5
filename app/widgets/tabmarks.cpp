#include "tabmarks.h"
#include "pagereading.h"

#include <QEvent>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>

namespace {

class NewsMarks : public QObject {
public:
    NewsMarks(QTabWidget *tabs, PageReading *reading) : QObject(tabs), m_tabs(tabs), m_bar(tabs->tabBar())
    {
        connect(reading, &PageReading::markedChanged, this,
                [this](int page, bool marked) { setMarked(m_tabs->widget(page), marked); });
        m_bar->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A new palette brings a new highlight colour. (The tab bar also sends events while the
        // tab widget is being destroyed, so nothing here asks the tab widget.)
        if (event->type() == QEvent::PaletteChange && watched == m_bar)
            for (QWidget *page : std::as_const(m_marked))
                paint(page, true);
        return false;
    }

private:
    void setMarked(QWidget *page, bool marked)
    {
        if (!page || m_marked.contains(page) == marked)
            return;
        if (marked)
            m_marked.append(page);
        else
            m_marked.removeAll(page);
        paint(page, marked);
    }

    void paint(QWidget *page, bool marked)
    {
        QTabBar *bar = m_bar;
        const int index = m_tabs->indexOf(page);
        if (index >= 0)
            bar->setTabTextColor(index, marked ? bar->palette().color(QPalette::Highlight) : QColor());
    }

    QTabWidget *m_tabs;
    QPointer<QTabBar> m_bar;
    QList<QPointer<QWidget>> m_marked;
};

} // namespace

void markPagesWithNews(QTabWidget *tabs, PageReading *reading) { new NewsMarks(tabs, reading); }
