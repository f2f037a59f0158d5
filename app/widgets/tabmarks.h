#pragma once
// widgets/: a page that got lines while another page was in front shows its tab text in the
// highlight colour until it is brought to the front (as the reading marks it). The tab text
// itself never changes.
#include <QColor>
#include <QProxyStyle>

class PageReading;
class QTabWidget;

// The tab strip's style over whichever the desktop gives: tabs as narrow as the system tab control
// draws them, each caption drawn whole in the font its tab was measured in (a style may draw
// captions with more room, or another weight, than it sized the tab for, and cut them at both
// ends).
class TabCaptionStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    static constexpr int kCaptionSpace = 12; // beside a caption, both sides together
    // A tab whose data is this carries the mention mark, a dot of kMentionDot pixels.
    static constexpr const char *kMentionMark = "mention";
    static constexpr int kMentionDot = 5;
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
};

// The highlight colour is a selection's background, not made to be read as text: on the tab as the
// style draws it, it is darkened or lightened until it reads as text. A page with an unseen
// mention carries a dot besides (TabCaptionStyle draws it).
void markPagesWithNews(QTabWidget *tabs, PageReading *reading);

// Contrast between two colours as text and background are measured for legibility (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);

// The least change of `wanted` toward black or white that reads on `background` (4.5:1).
QColor readableOn(const QColor &wanted, const QColor &background);
