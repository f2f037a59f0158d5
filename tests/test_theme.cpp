// Our widgets under a desktop theme of its own: another style, a dark palette, a larger font.
// What is checked is read from the pixels drawn.
#include "messagelist.h"
#include "newlinescue.h"
#include "pagereading.h"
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

constexpr int kMentionBarClear = 4; // past the bar a mention's row starts with

// The colours drawn in a rectangle, most used first.
QList<QColor> coloursIn(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QList<QRgb> keys = counts.keys();
    std::sort(keys.begin(), keys.end(), [&](QRgb a, QRgb b) { return counts[a] > counts[b]; });
    QList<QColor> out;
    for (QRgb k : keys)
        out << QColor(k);
    return out;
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

    // Every kind of row the list draws, under a light and a dark palette: each colour read from
    // the pixels stands out where it must and reads on what it is drawn over.
    void listColoursReadInAnyPalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void listColoursReadInAnyPalette()
    {
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        LineMarks marks;
        marks.setNickname("petya");
        LineModel lines; // the page's, outliving its list
        MessageList list(&lines);
        QFont font = list.font();
        font.setStyleStrategy(QFont::NoAntialias); // each pixel the pen's colour or the background
        font.setPixelSize(11);
        list.setFont(font);
        list.resize(265, 225);
        list.lineModel()->setMarks(&marks);
        list.showEarlier({{"an earlier line", 1'700'000'000}});
        const int earlier = 0, separator = 1, plain = 2, mention = 3, address = 4, selectedMention = 5, connection = 6;
        list.appendLine("vasya> plain words here");
        list.appendLine("vasya> petya, look here");
        list.appendLine("vasya> see https://example.org/doc now");
        list.appendLine("vasya> petya again");
        list.appendConnectionRow(QStringLiteral("— связь прервалась 12:30:05 —"));
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTRY_COMPARE(list.count(), 7);
        list.selectionModel()->select(list.model()->index(selectedMention, 0), QItemSelectionModel::ClearAndSelect);
        const QImage shot = list.viewport()->grab().toImage();
        const QPalette &pal = list.palette();
        const QColor base = pal.color(QPalette::Active, QPalette::Base);
        const QColor selection = pal.color(QPalette::Active, QPalette::Highlight);
        auto rowRect = [&](int row) { return list.visualRect(list.model()->index(row, 0)).adjusted(0, 0, -1, -1); };
        auto background = [&](int row) { return coloursIn(shot, rowRect(row).adjusted(10, 0, 0, 0)).first(); };
        // Ink: the colours that are not the row's background.
        auto inkReads = [&](int row) {
            const QList<QColor> colours = coloursIn(shot, rowRect(row).adjusted(kMentionBarClear, 0, 0, 0));
            if (colours.size() < 2)
                return false;
            for (int i = 1; i < colours.size(); ++i)
                if (contrastRatio(colours[i], colours.first()) < 4.5)
                    return false;
            return true;
        };
        QCOMPARE(background(plain), base);
        QVERIFY(background(mention) != base);
        QVERIFY(background(mention) != selection);
        QCOMPARE(background(selectedMention), selection);
        // (A selected row is the desktop's own pair of colours.)
        for (int row : {earlier, separator, plain, mention, address, connection})
            QVERIFY2(inkReads(row), qPrintable(QStringLiteral("row %1").arg(row)));
        // A mention is marked in the selection too: its bar is not the selection's colour.
        const QColor bar(shot.pixel(1, rowRect(selectedMention).center().y()));
        QVERIFY(bar != selection);
        QCOMPARE(QColor(shot.pixel(1, rowRect(mention).center().y())), selection);
        // The address in the link colour (made readable), underlined; the rest of its row not.
        const LineMarks::Address a = list.lineModel()->addresses(address).front();
        const QRect drawn = list.addressRect(address, a);
        const QColor link = readableOn(pal.color(QPalette::Active, QPalette::Link), base);
        QVERIFY(coloursIn(shot, drawn.adjusted(0, 0, -1, -1)).contains(link));
        QVERIFY(!coloursIn(shot, QRect(0, drawn.top(), drawn.left() - 1, drawn.height())).contains(link));
        int underline = 0;
        for (int x = drawn.left(); x < drawn.right(); ++x)
            underline += QColor(shot.pixel(x, drawn.bottom() - 2)) == link || QColor(shot.pixel(x, drawn.bottom() - 1)) == link
                         || QColor(shot.pixel(x, drawn.bottom() - 3)) == link;
        QVERIFY2(underline > drawn.width() * 3 / 4, qPrintable(QString::number(underline)));
    }

    // The marks the window adds over the strip and the list: a marked tab's caption, the mention
    // dot, the cue's count; each read from the pixels against what it is drawn on.
    void marksReadInAnyPalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void marksReadInAnyPalette()
    {
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        LineModel lines; // the page's, outliving its list
        QWidget page;
        page.resize(305, 361);
        QTabWidget tabs(&page);
        tabs.setGeometry(0, 0, 305, 361);
        QFont font = tabs.font();
        font.setPixelSize(11);
        font.setStyleStrategy(QFont::NoAntialias);
        tabs.setFont(font);
        for (const char *caption : {"Основной чат", "Штабные задания", "Сквозные заданья"})
            tabs.addTab(new QWidget, QString::fromUtf8(caption));
        auto *style = new TabCaptionStyle(new RoomyTabsStyle);
        style->setParent(&tabs);
        tabs.tabBar()->setStyle(style);
        PageReading reading;
        reading.setFrontPage(0);
        markPagesWithNews(&tabs, &reading);
        MessageList *list = new MessageList(&lines, tabs.widget(0));
        list->setGeometry(16, 8, 265, 225);
        list->setFont(font);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        reading.lineFiled(1, true);
        reading.lineFiled(2);
        QTabBar *bar = tabs.tabBar();
        QTRY_VERIFY(bar->tabTextColor(1).isValid());
        const QImage strip = bar->grab().toImage();
        for (int i : {1, 2}) {
            const QList<QColor> colours = coloursIn(strip, bar->tabRect(i).adjusted(4, 4, -4, -4) & bar->rect());
            QVERIFY(colours.contains(bar->tabTextColor(i)));
            QVERIFY2(contrastRatio(bar->tabTextColor(i), colours.first()) >= 4.5, qPrintable(bar->tabText(i)));
        }
        // The dot on the mentioned page's tab, in the mark's colour; none on the other.
        auto corner = [&](int i) {
            const QRect r = bar->tabRect(i);
            return coloursIn(strip, QRect(r.right() - TabCaptionStyle::kMentionDot - 2, r.top() + 3, TabCaptionStyle::kMentionDot,
                                          TabCaptionStyle::kMentionDot));
        };
        QVERIFY(corner(1).contains(bar->tabTextColor(1)));
        QVERIFY(!corner(0).contains(bar->tabTextColor(1)));
        // The cue: its count reads on its own fill.
        for (int i = 0; i < 40; ++i)
            list->appendLine("line " + QByteArray::number(i));
        NewLinesCue *cue = nullptr;
        QTRY_VERIFY((cue = page.findChild<NewLinesCue *>()) && cue->isVisible());
        const QList<QColor> cueColours = coloursIn(cue->grab().toImage(), cue->rect());
        QVERIFY(cueColours.size() >= 2);
        for (int i = 1; i < cueColours.size(); ++i)
            QVERIFY2(contrastRatio(cueColours[i], cueColours.first()) >= 4.5, qPrintable(cueColours[i].name()));
    }

    void cleanup() { QApplication::setPalette(QApplication::style()->standardPalette()); }
};

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
