#include "programicon.h"

#include <QImageReader>
#include <QPixmap>
#include <QResource>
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

// The same pixels as the PNG of that size, kept raw: no image reader (its plugin list, the PNG
// decoder) before the first frame.
QPixmap rawPixmap(int size)
{
    const QByteArray bytes = QResource(QStringLiteral(":/icons/tagchat-%1.rgba").arg(size)).uncompressedData();
    if (bytes.size() != qsizetype(size) * size * 4)
        return {};
    const QImage image(reinterpret_cast<const uchar *>(bytes.constData()), size, size, size * 4, QImage::Format_RGBA8888);
    return QPixmap::fromImage(image.copy()); // its own pixels: the bytes go with this call
}
} // namespace

QIcon programIcon()
{
    static const QIcon icon = iconOf({16, 32, 48, 64, 128, 256});
    return icon;
}

QIcon programIconSmallSizes()
{
    static const QIcon icon = [] {
        QIcon made;
        for (int size : {16, 32})
            made.addPixmap(rawPixmap(size));
        return made;
    }();
    return icon;
}
