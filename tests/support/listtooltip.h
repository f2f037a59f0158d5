#pragma once
// A message list's tooltips as a user meets them: hovering a row as the mouse would, the label
// the tooltip shows in, and the plain text it reads as. Header only: the bare-list tests link the
// widgets and nothing of the support library.
#include "messagelist.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

// The plain text a tooltip shows, as the tooltip's own rich-text reading makes it.
inline QString shownText(const QString &tip)
{
    QTextDocument doc;
    if (Qt::mightBeRichText(tip))
        doc.setHtml(tip);
    else
        doc.setPlainText(tip);
    return doc.toPlainText().remove(QChar(0x200B));
}

inline QLabel *tipLabel()
{
    for (QWidget *w : QApplication::allWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return static_cast<QLabel *>(w);
    return nullptr;
}

// Hovers a row as the mouse would and returns the tooltip shown, empty if none.
inline QString hover(MessageList *list, int row)
{
    QToolTip::hideText();
    const QRect r = list->visualRect(list->model()->index(row, 0));
    const QPoint at = r.center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &help);
    if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000))
        return {};
    return QToolTip::text();
}

