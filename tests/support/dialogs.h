#pragma once
// Answers the program's modal dialogs the way a user would, from inside their own event loops:
// the nickname prompt gets the scripted answers in turn, every error box is read and closed.
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

// Types text into a widget key by key, as a keyboard would, any characters included.
void typeText(QWidget *widget, const QString &text);

struct PromptAnswer {
    QString text;              // typed into the field
    bool confirm = true;       // Enter (OK) or Escape (Cancel)
    std::function<bool()> when; // answer only once this holds (events keep flowing meanwhile)
};

// How long a prompt waits for its answer's condition before it is answered anyway, so that a
// test whose condition never comes fails instead of hanging in the dialog.
constexpr int kPromptPatienceMs = 15000;

struct ErrorBox {
    QString title;
    QString text;
    bool stopIcon;
};

class Dialogs : public QObject {
    Q_OBJECT
public:
    Dialogs();
    QList<PromptAnswer> answers;
    QList<ErrorBox> boxes;
    int promptsShown = 0;
    int answersForced = 0; // answers given although their condition never held
    QStringList promptCaptions, promptLabels;
    // Called once for each prompt as it appears.
    std::function<void()> onPromptShown;
    // Error boxes are left open until this holds (at most kPromptPatienceMs each), as by a user
    // who is away; the most that were open at once.
    std::function<bool()> closeBoxesWhen;
    int mostBoxesOpen = 0;

    QStringList boxTexts() const;

private:
    void poll();
    QTimer m_timer;
    QObject *m_lastPrompt = nullptr;
    QList<QPointer<QObject>> m_boxesSeen; // each box is read once, however long it stays open
    QElapsedTimer m_boxClock;
    QElapsedTimer m_promptClock;
};
