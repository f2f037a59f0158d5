#include "tabmarks.h"
#include "pagereading.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionTab>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>

#include <cmath>

namespace {

constexpr double kReadableContrast = 4.5;

double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// In whole 8-bit steps, as it will be drawn.
QColor mix(const QColor &from, const QColor &to, double t)
{
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    auto step = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(step(a.red(), b.red()), step(a.green(), b.green()), step(a.blue(), b.blue()));
}

// The colour most of a tab is painted in, as the style draws it (a style may ignore the palette).
QColor tabBackground(QTabBar *bar, int index)
{
    const QImage shot = bar->grab(bar->tabRect(index)).toImage();
    QHash<QRgb, int> counts;
    QRgb best = bar->palette().color(QPalette::Button).rgb();
    int bestCount = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y) | 0xff000000u;
            const int n = ++counts[p];
            if (n > bestCount) {
                bestCount = n;
                best = p;
            }
        }
    }
    return QColor(best);
}

class NewsMarks : public QObject {
public:
    NewsMarks(QTabWidget *tabs, PageReading *reading) : QObject(tabs), m_tabs(tabs), m_bar(tabs->tabBar())
    {
        connect(reading, &PageReading::markedChanged, this,
                [this](int page, bool marked) { setMarked(m_tabs->widget(page), marked); });
        connect(reading, &PageReading::mentionMarkedChanged, this, [this](int page, bool marked) {
            const int index = m_tabs->indexOf(m_tabs->widget(page));
            if (index >= 0 && m_bar) {
                m_bar->setTabData(index, marked ? QVariant(TabCaptionStyle::kMentionMark) : QVariant());
                m_bar->update(m_bar->tabRect(index));
            }
        });
        m_bar->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A new palette or style brings a new highlight colour and tab background. (The tab bar
        // also sends events while the tab widget is being destroyed, so nothing here asks the tab
        // widget.)
        if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && watched == m_bar) {
            m_markColour = QColor();
            for (QWidget *page : std::as_const(m_marked))
                paint(page, true);
        }
        return false;
    }

private:
    void setMarked(QWidget *page, bool marked)
    {
        if (!page || m_marked.contains(page) == marked)
            return;
        if (marked)
            m_marked.append(page);
        else
            m_marked.removeAll(page);
        paint(page, marked);
    }

    void paint(QWidget *page, bool marked)
    {
        QTabBar *bar = m_bar;
        const int index = m_tabs->indexOf(page);
        if (index < 0)
            return;
        if (!marked) {
            bar->setTabTextColor(index, QColor());
            return;
        }
        // Measured on the tab while it is still unmarked. News comes mostly while the window is
        // inactive, whose highlight may be grey (as a disabled tab's text): the active group's.
        if (!m_markColour.isValid())
            m_markColour = readableOn(bar->palette().color(QPalette::Active, QPalette::Highlight), tabBackground(bar, index));
        bar->setTabTextColor(index, m_markColour);
    }

    QTabWidget *m_tabs;
    QPointer<QTabBar> m_bar;
    QList<QPointer<QWidget>> m_marked;
    QColor m_markColour; // for the palette and style in use; invalid until measured
};

} // namespace

void markPagesWithNews(QTabWidget *tabs, PageReading *reading) { new NewsMarks(tabs, reading); }

int TabCaptionStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (metric == PM_TabBarTabHSpace)
        return kCaptionSpace;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize TabCaptionStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                        const QWidget *widget) const
{
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
    if (type == CT_TabBarTab && tab && widget) {
        // Never narrower than the caption in the font it is drawn with.
        const int caption = widget->fontMetrics().size(Qt::TextShowMnemonic, tab->text).width();
        s.setWidth(qMax(s.width(), caption + kCaptionSpace));
    }
    return s;
}

void TabCaptionStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                  const QWidget *widget) const
{
    const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
    if (element != CE_TabBarTabLabel || !tab || !widget || !tab->icon.isNull()
        || (tab->shape != QTabBar::RoundedNorth && tab->shape != QTabBar::TriangularNorth)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The caption across the whole tab but its margins, in the strip's own font.
    QRect text = QProxyStyle::subElementRect(SE_TabBarTabText, option, widget);
    text.setLeft(tab->rect.left() + kCaptionSpace / 2);
    text.setRight(tab->rect.right() - kCaptionSpace / 2);
    painter->save();
    painter->setFont(widget->font());
    int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    if (!styleHint(SH_UnderlineShortcut, option, widget))
        flags |= Qt::TextHideMnemonic;
    drawItemText(painter, text, flags, tab->palette, tab->state & State_Enabled, tab->text, widget->foregroundRole());
    // A page with an unseen mention: a dot in the caption's own colour (the readable mark) in
    // the tab's upper corner, beside the marked caption.
    const auto *bar = qobject_cast<const QTabBar *>(widget);
    const int index = bar ? bar->tabAt(tab->rect.center()) : -1;
    if (index >= 0 && bar->tabData(index).toString() == QLatin1String(kMentionMark)) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tab->palette.color(widget->foregroundRole()));
        painter->drawEllipse(QRectF(tab->rect.right() - kMentionDot - 2, tab->rect.top() + 3, kMentionDot, kMentionDot));
    }
    painter->restore();
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &wanted, const QColor &background)
{
    if (contrastRatio(wanted, background) >= kReadableContrast)
        return wanted.toRgb();
    // Black or white reads on any background (one of them at 4.58:1 at least); the least step
    // toward it that reads keeps as much of the colour as can be kept.
    const QColor end = contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background) ? QColor(Qt::black)
                                                                                                     : QColor(Qt::white);
    double low = 0, high = 1;
    for (int i = 0; i < 20; ++i) {
        const double t = (low + high) / 2;
        (contrastRatio(mix(wanted, end, t), background) >= kReadableContrast ? high : low) = t;
    }
    return mix(wanted, end, high);
}
