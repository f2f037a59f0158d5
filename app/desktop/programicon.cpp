#include "programicon.h"

QIcon programIcon()
{
    static const QIcon icon = [] {
        QIcon made;
        for (int size : {16, 32, 48, 64, 128, 256})
            made.addFile(QStringLiteral(":/icons/tagchat-%1.png").arg(size), QSize(size, size));
        return made;
    }();
    return icon;
}
