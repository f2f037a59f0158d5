// Keys for reading a busy channel: Ctrl+F finds in the page's history, F3 goes on finding,
// Alt+1..3 bring a page to the front; the lists' menus offer the find bar too. None of them sends
// anything or moves a control.
#include "Unit1.h"

#include <QPushButton>
#include "findbar.h"
#include "messagelist.h"

#include "handlerguard.h"

#include <QShortcut>
#include <QTabWidget>

void TForm1::bindReadingKeys()
{
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] { platform::guarded([this] { openFindBar(); }); });
    // F3 from anywhere in the window goes on with the page's last query.
    for (const bool newer : {false, true}) {
        auto *next = new QShortcut(newer ? QKeySequence(Qt::SHIFT | Qt::Key_F3) : QKeySequence(Qt::Key_F3), this);
        connect(next, &QShortcut::activated, this, [this, newer] {
            platform::guarded([&] {
                FindBar *bar = m_findBars[size_t(PageControl1->currentIndex())];
                if (!bar || !bar->isVisible()) {
                    openFindBar();
                    return;
                }
                newer ? bar->findNewer() : bar->findOlder();
            });
        });
    }
    // The lists' menus offer the find bar as Ctrl+F does.
    for (const ChannelPage &p : m_channels)
        connect(p.list, &MessageList::findRequested, this, [this] { platform::guarded([this] { openFindBar(); }); });
    for (const chat::Channel &c : chat::kChannels) {
        auto *page = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + c.index)), this);
        connect(page, &QShortcut::activated, this, [this, c] { PageControl1->setCurrentIndex(c.index); });
    }
}

void TForm1::openFindBar()
{
    const int index = PageControl1->currentIndex();
    if (index < 0 || index >= chat::kChannelCount)
        return;
    FindBar *&bar = m_findBars[size_t(index)];
    if (!bar) {
        const ChannelPage &p = m_channels[size_t(index)];
        // The free strip below the compose row, as wide as the list, the query as wide as the
        // message field above it: over no designed control.
        const int top = qMax(p.compose->geometry().bottom(), p.send->geometry().bottom()) + 3;
        bar = new FindBar(p.list, p.page, QRect(p.list->x(), top, p.list->width(), 19), p.compose->width());
    }
    bar->open();
}
