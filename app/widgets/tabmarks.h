#pragma once
// widgets/: a page that got lines while another page was in front shows its tab text in the
// highlight colour until it is brought to the front (as the reading marks it). The tab text
// itself never changes.
#include <QColor>

class PageReading;
class QTabWidget;

// The highlight colour is a selection's background, not made to be read as text: on the tab as the
// style draws it, it is darkened or lightened until it reads as text.
void markPagesWithNews(QTabWidget *tabs, PageReading *reading);

// Contrast between two colours as text and background are measured for legibility (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);

// The least change of `wanted` toward black or white that reads on `background` (4.5:1).
QColor readableOn(const QColor &wanted, const QColor &background);
