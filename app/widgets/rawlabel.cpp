#include "rawlabel.h"
#include "blocktext.h"
#include "bytewidths.h"
#include "messagelist.h"
#include <QHelpEvent>
#include <QToolTip>

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>
#include <QtMath>

#include <array>
#include <climits>

namespace {
// More than any screen shows: the rest of a huge block is kept, not laid out.
constexpr int kMostShownLines = 200;
constexpr qsizetype kShownLineLength = 1000;

QString visiblePart(const QString &text, int shownLines)
{
    if (text.size() <= kShownLineLength)
        return text;
    QString shown;
    qsizetype start = 0;
    for (int line = 0; line < shownLines && start <= text.size(); ++line) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        if (line)
            shown += QLatin1Char('\n');
        shown += QStringView(text).mid(start, qMin(end - start, kShownLineLength));
        start = end + 1;
    }
    return shown;
}

} // namespace

// How far a line's bytes can show: no wider than a screen, never past kShownLineLength.
class LineFit {
public:
    void measure(const QFont &font, int widestPixels) { m_widths.measure(font, widestPixels); }
    qsizetype fitting(QByteArrayView line) const { return m_widths.fitting(line, kShownLineLength); }

private:
    ByteWidths m_widths;
};

namespace {
QString visiblePartOfBlock(QByteArrayView bytes, int shownLines, const LineFit &fit)
{
    return blocktext::shownLines(bytes, shownLines, [&fit](QByteArrayView line) { return fit.fitting(line); });
}
} // namespace

RawLabel::~RawLabel() = default;

RawLabel::RawLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText); // server text is data, never markup
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layOut();
}

void RawLabel::setBlock(const platform::SharedBytes &block)
{
    m_block = block;
    m_text.clear();
    m_holdsBlock = true;
    watchWindow();
    // Blocks that come faster than a frame are only kept; the last of them is decoded and laid
    // out once the frame is over.
    m_blockPending = true;
    const qint64 since = m_sinceShown.isValid() ? m_sinceShown.elapsed() : kFrameMs;
    if (m_frame.isActive())
        return;
    if (since < kFrameMs) {
        m_frame.start(int(kFrameMs - since), this);
        return;
    }
    showBlock();
}

QString RawLabel::text() const
{
    return m_blockPending ? visiblePartOfBlock(m_block.view(), shownLines(), lineFit()) : QLabel::text();
}

void RawLabel::showBlock()
{
    m_blockPending = false;
    apply(visiblePartOfBlock(m_block.view(), shownLines(), lineFit()));
}

void RawLabel::setRawText(const QString &text)
{
    m_block = {};
    m_text = text;
    m_holdsBlock = false;
    m_blockPending = false;
    m_frame.stop();
    apply(visiblePart(text, shownLines()));
    m_sinceShown.invalidate(); // only blocks count for the frame
}

void RawLabel::apply(const QString &shown)
{
    setText(shown);
    layOut();
    // The mask goes on before the new size, so growing repaints only what will show.
    setMask(uncovered(QRect(QPoint(), sizeHint())));
    adjustSize();
    m_sinceShown.start();
}

QRegion RawLabel::uncovered(const QRect &rect) const
{
    // A label is see-through, so whatever lies in its rect is repainted with it; controls above it
    // that fill their background hide that part anyway, and leaving it out keeps a large block
    // from repainting the pages.
    QRegion shown(rect);
    const QWidget *parent = parentWidget();
    if (!parent)
        return shown;
    const QObjectList &siblings = parent->children();
    for (qsizetype i = siblings.indexOf(this) + 1; i < siblings.size(); ++i) {
        const auto *above = qobject_cast<const QWidget *>(siblings.at(i));
        if (above && !above->isWindow() && !above->isHidden() && above->autoFillBackground()
            && above->palette().brush(above->backgroundRole()).isOpaque())
            shown -= above->geometry().translated(-pos());
    }
    return shown;
}

void RawLabel::watchWindow()
{
    QWidget *top = window();
    if (top == m_watched || top == this)
        return;
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = top;
    top->installEventFilter(this);
}

bool RawLabel::eventFilter(QObject *watched, QEvent *event)
{
    // A window made larger shows more of the block.
    if (watched == m_watched && event->type() == QEvent::Resize && m_holdsBlock && !m_blockPending) {
        m_blockPending = true;
        if (!m_frame.isActive())
            m_frame.start(0, this);
    }
    return QLabel::eventFilter(watched, event);
}

void RawLabel::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_frame.timerId()) {
        QLabel::timerEvent(event);
        return;
    }
    m_frame.stop();
    if (m_blockPending)
        showBlock();
}

void RawLabel::layOut()
{
    // As QLabel has QPainter lay out plain text that does not wrap: LF breaks a line, tabs stop
    // every eight x widths, each line starts on a whole pixel after the font's leading.
    QString text = QLabel::text();
    for (QChar &c : text) {
        if (c == QLatin1Char('\n'))
            c = QChar::LineSeparator;
    }
    const QFontMetricsF metrics(font(), this);
    m_layout.clearLayout();
    m_layout.setText(text);
    m_layout.setFont(font());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::ManualWrap);
    option.setTextDirection(layoutDirection());
    option.setTabStopDistance(qRound(metrics.horizontalAdvance(QLatin1Char('x')) * 8));
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    qreal height = 0;
    qreal width = 0;
    if (text.isEmpty()) {
        height = metrics.height();
    } else {
        const qreal leading = metrics.leading();
        height = -leading;
        m_layout.beginLayout();
        for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
            line.setLineWidth(0x01000000);
            height = qCeil(height + leading);
            line.setPosition(QPointF(0, height));
            height += line.ascent() + line.descent(); // unrounded, as QPainter adds them
            width = qMax(width, line.naturalTextWidth());
        }
        m_layout.endLayout();
    }
    m_textSize = QSize(qCeil(width), qCeil(height));
}

QString RawLabel::toolTipText() const
{
    if (!m_holdsBlock)
        return {};
    return LineModel::plainToolTip(blocktext::text(m_block.view(), LineModel::kToolTipChars));
}

bool RawLabel::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip && m_holdsBlock) {
        QToolTip::showText(static_cast<QHelpEvent *>(e)->globalPos(), toolTipText(), this);
        return true;
    }
    return QLabel::event(e);
}

QSize RawLabel::sizeHint() const
{
    if (QLabel::text().isEmpty())
        return QLabel::sizeHint();
    const QMargins m = contentsMargins();
    return QSize(m_textSize.width() + m.left() + m.right() + 2 * margin(),
                 m_textSize.height() + m.top() + m.bottom() + 2 * margin())
        .expandedTo(minimumSize());
}

QSize RawLabel::minimumSizeHint() const { return sizeHint(); }

void RawLabel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, foregroundRole()));
    // Only the lines in the painted part are drawn.
    m_layout.draw(&painter, area.topLeft(), {}, event->rect().translated(-area.topLeft()));
}

void RawLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        layOut();
        updateGeometry();
    }
}

QSize RawLabel::visibleArea() const
{
    // What of the label the window can show: from where it sits to the window's right and bottom
    // edges (all of a screen while it has no window).
    const QWidget *top = window();
    if (top == this) {
        const QScreen *where = screen();
        return where ? where->virtualSize() : QSize(100000, 100000);
    }
    const QPoint at = mapTo(top, QPoint(0, 0));
    return QSize(qMax(0, top->width() - at.x()), qMax(0, top->height() - at.y()));
}

const LineFit &RawLabel::lineFit() const
{
    // Measured again only when the font or the visible width changes.
    const int widest = visibleArea().width();
    if (!m_fit || m_fitFont != font() || m_fitWidth != widest) {
        if (!m_fit)
            m_fit = std::make_unique<LineFit>();
        m_fit->measure(font(), widest);
        m_fitFont = font();
        m_fitWidth = widest;
    }
    return *m_fit;
}

int RawLabel::shownLines() const
{
    // As many lines as the window has room for below the label, and a spare one.
    const int lines = visibleArea().height() / qMax(1, fontMetrics().lineSpacing()) + 2;
    return qBound(2, lines, kMostShownLines);
}

QString RawLabel::fullText() const { return m_holdsBlock ? blocktext::text(m_block.view()) : m_text; }
