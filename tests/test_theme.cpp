// Our widgets under a desktop theme of its own: another style, a dark palette, a larger font.
// What is checked is read from the pixels drawn.
#include "tabmarks.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {

// A desktop style as some themes draw tabs: the caption with more room around it than the tab
// was sized for, in bold, and clipped to its room.
class RoomyTabsStyle : public QProxyStyle {
public:
    RoomyTabsStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override
    {
        QRect r = QProxyStyle::subElementRect(element, option, widget);
        if (element == SE_TabBarTabText)
            r.adjust(8, 0, -8, 0);
        return r;
    }
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_TabBarTabLabel) {
            painter->save();
            QFont bold = painter->font();
            bold.setBold(true);
            painter->setFont(bold);
            painter->setClipRect(subElementRect(SE_TabBarTabText, option, widget));
            QProxyStyle::drawControl(element, option, painter, widget);
            painter->restore();
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x23, 0x23, 0x23));
    p.setColor(QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x2c));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x00, 0x00, 0xff)); // the default link blue, as a theme may leave it
    p.setColor(QPalette::ToolTipBase, QColor(0x23, 0x23, 0x23));
    p.setColor(QPalette::ToolTipText, QColor(0xee, 0xee, 0xee));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x50, 0x50, 0x50)); // dim, as dark themes make it
    return p;
}

// Columns of `area` in which some pixel differs clearly from the area's most common colour.
std::pair<int, int> inkColumns(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            most = it.value(), background = it.key();
    const QColor bg(background);
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c(image.pixel(x, y));
            if (qAbs(c.lightness() - bg.lightness()) > 60) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

// How wide a caption's ink is, drawn alone in a font.
int captionInk(const QString &text, const QFont &font)
{
    const QFontMetrics fm(font);
    QImage image(fm.horizontalAdvance(text) + 20, fm.height() + 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(image.rect(), Qt::AlignCenter, text);
    p.end();
    const auto [first, last] = inkColumns(image, image.rect());
    return last - first + 1;
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void tabCaptionsAreWhole_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("pixels");
        QTest::newRow("light, designed size") << false << 11;
        QTest::newRow("dark, designed size") << true << 11;
        QTest::newRow("dark, larger font") << true << 15;
    }
    void tabCaptionsAreWhole()
    {
        QFETCH(bool, dark);
        QFETCH(int, pixels);
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        // The window's strip: its designed place and captions, over the desktop's style.
        QTabWidget tabs;
        tabs.setGeometry(24, 72, 305, 361);
        for (const char *caption : {"Основной чат", "Штабные задания", "Сквозные заданья"})
            tabs.addTab(new QWidget, QString::fromUtf8(caption));
        QTabBar *bar = tabs.tabBar();
        auto *style = new TabCaptionStyle(new RoomyTabsStyle);
        style->setParent(&tabs);
        bar->setStyle(style);
        QFont font = bar->font();
        font.setPixelSize(pixels);
        tabs.setFont(font);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QTRY_VERIFY(bar->tabRect(0).width() > 0);
        for (int i = 0; i < bar->count(); ++i) {
            // A tab the strip has no room for comes into view when it is chosen.
            tabs.setCurrentIndex(i);
            QTRY_VERIFY(bar->rect().contains(bar->tabRect(i)));
            const QImage shot = bar->grab().toImage();
            const QRect tab = bar->tabRect(i);
            const QRect inside = tab.adjusted(3, 3, -3, -3) & bar->rect();
            const auto [first, last] = inkColumns(shot, inside);
            const int want = captionInk(bar->tabText(i), font);
            QVERIFY2(last - first + 1 >= want - 1,
                     qPrintable(QStringLiteral("%1: %2 of %3 pixels").arg(bar->tabText(i)).arg(last - first + 1).arg(want)));
            // Clear of both ends of the tab: nothing cut off there.
            QVERIFY(first > inside.left());
            QVERIFY(last < inside.right());
        }
    }

    void cleanup() { QApplication::setPalette(QApplication::style()->standardPalette()); }
};

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
