#pragma once
// tests/support: what a grabbed image shows, as the tests read colours from pixels.
#include <QColor>
#include <QHash>
#include <QImage>

// The colour most of an image is drawn in (a fill, a background).
inline QColor commonestColour(const QImage &image)
{
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int n = ++counts[image.pixel(x, y) | 0xff000000u];
            if (n > bestCount) {
                bestCount = n;
                best = image.pixel(x, y) | 0xff000000u;
            }
        }
    }
    return QColor(best);
}
