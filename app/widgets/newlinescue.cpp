#include "newlinescue.h"
#include "newcount.h"
#include "tabmarks.h"

#include <QPainter>

NewLinesCue::NewLinesCue(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("NewLinesCue"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent); // a count changing repaints the cue, not the rows under it
    hide();
}

QString NewLinesCue::textFor(int lines) { return QStringLiteral("↓ ") + newcount::text(lines); }

void NewLinesCue::setCount(int lines)
{
    if (lines == m_count)
        return;
    m_count = lines;
    const QString text = textFor(lines);
    setText(text);
    setAccessibleName(text);
    resize(sizeHint());
}

void NewLinesCue::placeIn(const QRect &area)
{
    const QSize size = sizeHint();
    // QRect::right() is the last column inside: with an area 200 wide from 0 and a cue 60 wide, x
    // is 199 - 60 - 1 = 138, and columns 198 and 199 stay free.
    setGeometry(area.right() - size.width() - 1, area.bottom() - size.height() - 1, size.width(), size.height());
}

QSize NewLinesCue::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    return QSize(fm.horizontalAdvance(text()) + 10, fm.height() + 2);
}

void NewLinesCue::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // News reads the same while the user is in another window: the active group's colours.
    const QColor fill = palette().color(QPalette::Active, QPalette::Highlight);
    const QColor drawn = isDown() ? fill.darker(120) : fill;
    p.fillRect(rect(), drawn);
    // The selection's own pair may be too faint to read as text (white on a light blue).
    p.setPen(readableOn(palette().color(QPalette::Active, QPalette::HighlightedText), drawn));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
