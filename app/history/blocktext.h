#pragma once
// history/: the one rule for a block's text as a person reads it (the raw label, a line's
// tooltip, a notification's body): the text up to the first NUL, CR LF and a lone CR each one line
// break, and, when asked for at most n characters, cut there with "…" if more was left out. A NUL
// ends the text wherever it is, so one within the first n characters means nothing is left out.
#include <QByteArrayView>
#include <QString>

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

} // namespace blocktext
