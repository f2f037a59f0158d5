/*
 * Builds a modal prompt, runs it in a nested event loop and turns its end into a text, or into
 * nothing on quit. The owner window can go and a quit can arrive while exec() runs, so a QPointer
 * follows the dialog and QuitWatcher records the quit; both are checked before the edit is read.
 */
#include "inputquery.h"
#include "dialogowner.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace platform {

namespace {

// Closes the dialog when the application is told to quit, and remembers that it was.
class QuitWatcher : public QObject {
public:
    explicit QuitWatcher(QDialog *dialog) : m_dialog(dialog)
    {
        qApp->installEventFilter(this);
        // Covers a quit that did not pass through the filter as an event.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { quit(); });
    }
    ~QuitWatcher() override { qApp->removeEventFilter(this); }
    bool quitRequested() const { return m_quit; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit)
            quit();
        // False lets the Quit event go on to the application.
        return false;
    }

private:
    void quit()
    {
        m_quit = true;
        if (m_dialog)
            m_dialog->reject();
    }
    QPointer<QDialog> m_dialog;
    bool m_quit = false;
};

} // namespace

std::optional<QString> InputQuery(const QString &caption, const QString &prompt,
                                  const QString &initial, int maxLength)
{
    // Owned by the window, which may go while the prompt is open: then so does the prompt.
    QPointer<QDialog> dialog = new QDialog(dialogOwner());
    // If the owner has already destroyed the dialog, the QPointer is null and the delete does
    // nothing.
    auto release = qScopeGuard([&dialog] { delete dialog.data(); });
    dialog->setObjectName(QStringLiteral("InputQuery"));
    dialog->setWindowTitle(caption);
    dialog->setWindowModality(Qt::ApplicationModal);

    auto *label = new QLabel(prompt, dialog);
    label->setTextFormat(Qt::PlainText);
    auto *edit = new QLineEdit(initial, dialog);
    edit->setMaxLength(maxLength);
    edit->selectAll();
    label->setBuddy(edit);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addLayout(buttons);
    dialog->setMinimumWidth(280);
    edit->setFocus();

    // Declared after release, so it is destroyed first and its filter is gone before the dialog is
    // deleted.
    QuitWatcher watcher(dialog);
    const int result = dialog->exec();
    // edit is a child of the dialog and dies with it, so its text may be read only past this
    // check.
    if (!dialog || watcher.quitRequested())
        return std::nullopt;
    return result == QDialog::Accepted ? edit->text() : initial;
}

} // namespace platform
