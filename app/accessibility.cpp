#include "accessibility.h"
#include "Unit1.h"
#include "messagelist.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

void nameForScreenReaders(TForm1 &form)
{
    form.Edit1->setAccessibleName(form.Label4->text());
    form.Edit2->setAccessibleName(form.Label5->text());
    for (const TForm1::ChannelPage &c : form.channels()) {
        const QString caption = form.PageControl1->tabText(form.PageControl1->indexOf(c.page));
        c.page->setAccessibleName(caption);
        c.list->setAccessibleName(caption);
        // The three pages share the prompt's words; the page tells them apart.
        c.compose->setAccessibleName(c.prompt->text());
        c.compose->setAccessibleDescription(caption);
        c.send->setAccessibleDescription(caption);
    }
    // The page control and its strip go by the page in front.
    QTabWidget *tabs = form.PageControl1;
    auto nameTabs = [tabs] {
        const QString caption = tabs->tabText(tabs->currentIndex());
        tabs->setAccessibleName(caption);
        tabs->tabBar()->setAccessibleName(caption);
    };
    nameTabs();
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs, nameTabs);
}
