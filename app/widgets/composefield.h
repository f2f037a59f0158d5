#pragma once
// A message field: a long-text edit whose Up and Down walk back and forth through what was sent
// from it (the text being written comes back at the end of the walk). A send empties it with
// setText(), so nothing of the sent text stays in its undo history.
#include "longtextedit.h"
#include "senthistory.h"

class ComposeField : public LongTextEdit {
    Q_OBJECT
public:
    using LongTextEdit::LongTextEdit;

    // A text that went out from this field: Up and Down bring it back (the unsent text is kept).
    void rememberSent(const QString &text) { m_sent.remember(text); }

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    SentHistory m_sent;
};
