#pragma once
// history/: the one rule for a block's text as a person reads it (the raw label, a line's
// tooltip, a notification's body): the text up to the first NUL, CR LF and a lone CR each one line
// break, and, when asked for at most n characters, cut there with "…" if more was left out. A NUL
// ends the text wherever it is, so one within the first n characters means nothing is left out.
#include <QByteArrayView>
#include <QString>
#include <functional>

namespace blocktext {

// The bytes a person reads: up to the first NUL.
QByteArrayView upToNul(QByteArrayView bytes);
// Those bytes decoded; line breaks as they came (a list's line, as copying gives it).
QString lineText(QByteArrayView bytes);
// The block's text with its line breaks made one kind ('\n').
QString text(QByteArrayView bytes);
// The same, at most `most` characters (one byte is one character in this code page, so only the
// head of a huge block is decoded), ending in "…" when cut.
QString text(QByteArrayView bytes, qsizetype most);

// The windowed forms, for what shows only part of a block: made from the bytes that show alone, so
// a huge block costs what its visible part does, and always a part of the whole form above.
//
// How many of a line's first bytes can show (a width's worth, by its widths table).
using Fitting = std::function<qsizetype(QByteArrayView line)>;
// A list line as far as it shows: lineText() of its first `shown` bytes.
QString shownLineText(QByteArrayView bytes, qsizetype shown);
// The first `lines` lines of text(), each as far as `fit` lets it show. What lies past them, or
// past what shows of a line, is never decoded or looked at for a NUL unless an earlier NUL would
// end the text before a later shown line.
QString shownLines(QByteArrayView bytes, int lines, const Fitting &fit);

} // namespace blocktext
