/*
 * A 10 ms timer looks for the active modal widget and handles it while the code that opened it is
 * still blocked in the dialog's event loop. A message box is noted in boxes and then closed with
 * OK. An InputQuery dialog uses up the next entry of answers and stays open while there is none.
 */
#include "dialogs.h"
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        const char ascii = c.toLatin1();
        // 'я' has no Latin-1 form and goes the second way, as does a line feed, which is below
        // 0x20.
        if (c.unicode() < 0x80 && ascii >= 0x20)
            QTest::keyClick(widget, ascii);
        else // keys the test keyboard has no code for still carry their text
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

Dialogs::Dialogs()
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &Dialogs::poll);
    m_timer.start();
}

QStringList Dialogs::boxTexts() const
{
    QStringList out;
    for (const ErrorBox &b : boxes)
        out << b.text;
    return out;
}

void Dialogs::poll()
{
    int open = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        open += w->isVisible() && qobject_cast<QMessageBox *>(w);
    mostBoxesOpen = qMax(mostBoxesOpen, open);
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        // Destroyed boxes have turned null by now; with them dropped, a new box at an old address
        // is still recorded.
        m_boxesSeen.removeAll(nullptr);
        if (!m_boxesSeen.contains(box)) {
            m_boxesSeen.append(box);
            m_boxClock.start();
            boxes.append({box->windowTitle(), box->text(), box->icon() == QMessageBox::Critical});
        }
        if (closeBoxesWhen && !closeBoxesWhen() && m_boxClock.elapsed() < kPromptPatienceMs)
            return;
        box->button(QMessageBox::Ok)->click();
        return;
    }
    if (modal->objectName() == QLatin1String("InputQuery")) {
        if (modal != m_lastPrompt) {
            m_lastPrompt = modal;
            m_promptClock.start();
            ++promptsShown;
            promptCaptions << modal->windowTitle();
            promptLabels << modal->findChild<QLabel *>()->text();
            if (onPromptShown)
                onPromptShown();
        }
        if (answers.isEmpty())
            return;
        if (answers.first().when && !answers.first().when()) {
            // A condition still false at 14990 ms means another look at the next tick; from 15000
            // ms the answer is typed anyway and counted.
            if (m_promptClock.elapsed() < kPromptPatienceMs)
                return;
            ++answersForced;
        }
        const PromptAnswer a = answers.takeFirst();
        auto *edit = modal->findChild<QLineEdit *>();
        m_lastPrompt = nullptr; // the next showing counts as a new prompt
        if (!a.text.isEmpty())
            typeText(edit, a.text);
        QTest::keyClick(edit, a.confirm ? Qt::Key_Return : Qt::Key_Escape);
    }
}
