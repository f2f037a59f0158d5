/*
 * Turns plain Up and Down into steps through m_sent; other keys, and arrows with modifiers, go to
 * the base edit.
 */
#include "composefield.h"

#include <QKeyEvent>

void ComposeField::keyPressEvent(QKeyEvent *e)
{
    if ((e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) && !(e->modifiers() & ~Qt::KeypadModifier)) {
        if (const std::optional<QString> sent = e->key() == Qt::Key_Up ? m_sent.older(text()) : m_sent.newer())
            setText(*sent);
        return;
    }
    LongTextEdit::keyPressEvent(e);
}
