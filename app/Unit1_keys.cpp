// Keys for reading a busy channel: Ctrl+F finds in the page's history, F3 goes on finding,
// Alt+1..3 bring a page to the front; the lists' menus offer the find bar too. None of them sends
// anything or moves a control.
#include "Unit1.h"

#include <QPushButton>
#include "findbar.h"
#include "messagelist.h"

#include "handlerguard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QTabWidget>
#include <QWindow>
#include <functional>

namespace {

// Alt+1..3 as keys that reach the window, not as shortcuts: a shortcut waits until the toolkit
// counts the window as active, which without a window manager (and under Wine at start) is not
// before the first click, while the keys already reach it and Alt+1 would type "1".
class PageKeys : public QObject {
public:
    PageKeys(QWidget *window, std::function<void(int)> bring) : QObject(window), m_window(window), m_bring(std::move(bring))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Alt alone: with Ctrl it is AltGr typing a character, on the keypad a character code.
        if (key->modifiers() != Qt::AltModifier || key->key() < Qt::Key_1 || key->key() >= Qt::Key_1 + chat::kChannelCount)
            return false;
        if (!ours(watched))
            return false;
        m_bring(key->key() - Qt::Key_1);
        return true;
    }

private:
    bool ours(QObject *receiver) const
    {
        if (receiver == m_window->windowHandle())
            return true;
        const auto *widget = qobject_cast<QWidget *>(receiver);
        return widget && widget->window() == m_window;
    }

    QWidget *m_window;
    std::function<void(int)> m_bring;
};

} // namespace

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
    new PageKeys(this, [this](int index) { bringPage(index); });
}

void TForm1::bringPage(int index)
{
    // What the user types next is a message on that page, not the list's keyboard search; it
    // goes on at the field's cursor (a draft there is not selected, so not typed over).
    PageControl1->setCurrentIndex(index);
    m_channels[size_t(index)].compose->setFocus(Qt::OtherFocusReason);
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
