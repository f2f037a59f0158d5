#include "rawlabel.h"
#include "messagelist.h"

namespace {
// More than any screen shows: the rest of a huge block is kept, not laid out.
constexpr int kShownLines = 200;
constexpr qsizetype kShownLineLength = 1000;

QString visiblePart(const QString &text)
{
    if (text.size() <= kShownLineLength)
        return text;
    QString shown;
    qsizetype start = 0;
    for (int line = 0; line < kShownLines && start <= text.size(); ++line) {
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

RawLabel::RawLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText); // server text is data, never markup
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void RawLabel::setBlock(const QByteArray &block)
{
    QString text = LineModel::displayText(block);
    // A CR LF pair is one line break; a CR alone is one too.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setRawText(text);
}

void RawLabel::setRawText(const QString &text)
{
    m_fullText = text;
    setText(visiblePart(text));
    adjustSize();
}
