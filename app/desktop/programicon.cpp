#include "programicon.h"

#include <initializer_list>

namespace {
QIcon iconOf(std::initializer_list<int> sizes)
{
    QIcon made;
    for (int size : sizes)
        made.addFile(QStringLiteral(":/icons/tagchat-%1.png").arg(size), QSize(size, size));
    return made;
}
} // namespace

QIcon programIcon()
{
    static const QIcon icon = iconOf({16, 32, 48, 64, 128, 256});
    return icon;
}

QIcon programIconSmallSizes()
{
    static const QIcon icon = iconOf({16, 32});
    return icon;
}
