#include "dialogowner.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace platform {

namespace {
QPointer<QWidget> &owner()
{
    static QPointer<QWidget> window;
    return window;
}
} // namespace

void setDialogOwner(QWidget *window) { owner() = window; }

QWidget *dialogOwner()
{
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return modal;
    return owner().data();
}

} // namespace platform
