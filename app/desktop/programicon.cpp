#include "programicon.h"

#include <QImageReader>
#include <QPixmap>
#include <initializer_list>

namespace {
QIcon iconOf(std::initializer_list<int> sizes)
{
    QIcon made;
    for (int size : sizes) {
        // Read as PNG, nothing else: a reader that may guess loads and asks every image plugin
        // first, even when told the format.
        QImageReader reader(QStringLiteral(":/icons/tagchat-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        made.addPixmap(QPixmap::fromImage(reader.read()));
    }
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
