/*
 * Builds the settings dialog in code, fills its controls from a Settings value and reads them back
 * on request. The constructor creates, connects and lays out the controls; values() starts from
 * the stored copy and overwrites the fields that have a control. OK and Enter lead to accept(),
 * which checks the log folder and the number of words and closes the dialog when both pass. The
 * controls hold the edits until then: m_values stays as it was given, so a cancelled dialog has
 * changed nothing.
 */
#include "settingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
QCheckBox *box(const QString &text, bool checked, QWidget *parent)
{
    auto *b = new QCheckBox(text, parent);
    b->setChecked(checked);
    return b;
}
} // namespace

// Tab moves through the controls in the order they are created, which here is the order they are
// laid out in; a new control belongs at the same place in both.
SettingsDialog::SettingsDialog(const Settings &values, bool autostart, QWidget *parent)
    : QDialog(parent), m_values(values)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowModality(Qt::ApplicationModal);

    m_rememberServer = box(QStringLiteral("Запоминать адрес и порт"), values.rememberServer, this);
    m_rememberNickname = box(QStringLiteral("Запоминать ник"), values.rememberNickname, this);
    m_connectAtStart = box(QStringLiteral("Подключаться при запуске"), values.connectAtStart, this);
    m_log = box(QStringLiteral("Вести журнал в папке"), values.log, this);
    m_folder = new QLineEdit(values.logFolder, this);
    // The field has no label of its own: the check box beside it names it for a screen reader.
    m_folder->setAccessibleName(m_log->text());
    m_choose = new QPushButton(QStringLiteral("Выбрать…"), this);
    // A push button in a dialog is auto-default and would take Enter while it has the focus; this
    // leaves Enter to OK.
    m_choose->setAutoDefault(false);
    m_replay = new QSpinBox(this);
    // The range goes before the value: a spin box starts with 0 to 99, so 500 set first would be
    // cut to 99.
    m_replay->setRange(0, Settings::kMaxReplayLines);
    m_replay->setValue(values.replayLines);
    auto *replayLabel = new QLabel(QStringLiteral("Строк из журнала при запуске"), this);
    replayLabel->setBuddy(m_replay);
    m_replay->setAccessibleName(replayLabel->text());
    m_reconnect = box(QStringLiteral("Переподключаться"), values.reconnect, this);
    m_notifications = new QComboBox(this);
    m_notifications->addItems(notificationChoices());
    // The enum's number is the index in the list, and values() casts it back, so the entries must
    // be added first and in the enum's order.
    m_notifications->setCurrentIndex(int(values.notifications));
    auto *notificationsLabel = new QLabel(QStringLiteral("Уведомления"), this);
    notificationsLabel->setBuddy(m_notifications);
    m_notifications->setAccessibleName(notificationsLabel->text());
    m_words = new QLineEdit(values.highlightWords.join(QStringLiteral(", ")), this);
    m_words->setObjectName(QStringLiteral("highlightWords"));
    m_words->setPlaceholderText(QStringLiteral("через запятую"));
    auto *wordsLabel = new QLabel(QStringLiteral("Выделять также слова"), this);
    wordsLabel->setBuddy(m_words);
    m_words->setAccessibleName(wordsLabel->text());
    m_rememberWindow = box(QStringLiteral("Запоминать место и размер окна"), values.rememberWindow, this);
    m_follow = box(QStringLiteral("Следовать за новыми строками"), values.followNewLines, this);
    m_alertOnlyInactive = box(QStringLiteral("Мигать заголовком, только пока окно не активно"), values.alertOnlyInactive, this);
    m_autostart = box(QStringLiteral("Запускать при входе в систему"), autostart, this);
    // Disabling the field keeps its text, so values() still returns the folder while the log is
    // off and it is there when the log is turned on again.
    auto folderShown = [this] {
        m_folder->setEnabled(m_log->isChecked());
        m_choose->setEnabled(m_log->isChecked());
    };
    // Run once by hand: the box got its state before the connection below, and toggled comes only
    // on a change.
    folderShown();
    connect(m_log, &QCheckBox::toggled, this, folderShown);
    connect(m_choose, &QPushButton::clicked, this, &SettingsDialog::chooseFolder);

    auto *note = new QLabel(effectLine(), this);
    note->setObjectName(QStringLiteral("effectLine"));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->setEnabled(false); // the grey of a remark

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok->setDefault(true);
    // accept() is virtual, so this pointer to the base method still runs the override below with
    // its checks.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The rows are made without a parent; addLayout() below hands them to the dialog's layout,
    // which then owns them.
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(m_log);
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_choose);
    auto *replayRow = new QHBoxLayout;
    // Indented, so the number of lines reads as part of the log row above.
    replayRow->addSpacing(20);
    replayRow->addWidget(replayLabel);
    replayRow->addWidget(m_replay);
    replayRow->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    for (QWidget *w : {m_rememberServer, m_rememberNickname, m_connectAtStart})
        layout->addWidget(w);
    layout->addLayout(folderRow);
    layout->addLayout(replayRow);
    layout->addWidget(m_reconnect);
    auto *notificationsRow = new QHBoxLayout;
    notificationsRow->addWidget(notificationsLabel);
    notificationsRow->addWidget(m_notifications);
    notificationsRow->addStretch();
    layout->addLayout(notificationsRow);
    auto *wordsRow = new QHBoxLayout;
    wordsRow->addWidget(wordsLabel);
    wordsRow->addWidget(m_words, 1);
    layout->addLayout(wordsRow);
    for (QWidget *w : {m_rememberWindow, m_follow, m_alertOnlyInactive, m_autostart})
        layout->addWidget(w);
    layout->addWidget(note);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    m_rememberServer->setFocus();
}

QString SettingsDialog::effectLine()
{
    // Nothing ties this text to the code that applies the settings: a setting that starts to take
    // effect at another time needs a change here too.
    return QStringLiteral("Журнал, переподключение, уведомления, выделяемые слова, следование за строками, мигание "
                          "заголовка и запуск при входе меняются сразу; остальное — при следующем запуске.");
}

QStringList SettingsDialog::notificationChoices()
{
    return {QStringLiteral("обо всём"), QStringLiteral("только об упоминаниях"), QStringLiteral("ни о чём")};
}

// Can be called at any time and checks nothing; the limits on folder and words are enforced in
// accept(). Turning off a "remember" box also drops the data behind it: without rememberServer the
// address and port come back empty, though the dialog shows neither.
Settings SettingsDialog::values() const
{
    // Starting from the given values carries through the fields that have no control.
    Settings s = m_values;
    s.rememberServer = m_rememberServer->isChecked();
    s.rememberNickname = m_rememberNickname->isChecked();
    s.connectAtStart = m_connectAtStart->isChecked();
    s.log = m_log->isChecked();
    s.logFolder = m_folder->text();
    s.replayLines = m_replay->value();
    s.reconnect = m_reconnect->isChecked();
    s.notifications = Settings::Notifications(m_notifications->currentIndex());
    s.highlightWords = highlightWordsIn(m_words->text());
    s.rememberWindow = m_rememberWindow->isChecked();
    s.followNewLines = m_follow->isChecked();
    s.alertOnlyInactive = m_alertOnlyInactive->isChecked();
    // What is remembered goes when remembering is turned off.
    if (!s.rememberServer)
        s.address.clear(), s.port.clear();
    if (!s.rememberNickname)
        s.nickname.clear();
    if (!s.rememberWindow)
        s.windowGeometry.reset();
    return s;
}

bool SettingsDialog::autostart() const { return m_autostart->isChecked(); }

// A failed check warns, puts the focus on the field at fault and returns before the base method,
// so the dialog stays open with its input. The folder is checked before the words, and one warning
// is shown at a time.
void SettingsDialog::accept()
{
    // A log needs a folder it can write in; the file would not take another one back.
    if (m_log->isChecked()) {
        const QString folder = m_folder->text();
        // Expanded for the check alone: values() returns the folder as it was typed.
        const QFileInfo info(expandHome(folder));
        QString why;
        if (folder.isEmpty())
            why = QStringLiteral("Выберите папку для журнала.");
        else if (!info.isDir())
            why = QStringLiteral("Нет такой папки: %1").arg(QDir::toNativeSeparators(folder));
        else if (!info.isWritable())
            why = QStringLiteral("В папку нельзя писать: %1").arg(QDir::toNativeSeparators(folder));
        // Still empty when no check above found a reason to refuse.
        if (!why.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), why);
            m_folder->setFocus();
            return;
        }
    }
    // As many words as the file takes back.
    if (highlightWordsIn(m_words->text()).size() > Settings::kMaxHighlightWords) {
        // Counted with the function values() reads the words with, so the number is that of the
        // words handed back; exactly kMaxHighlightWords pass.
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Не больше %1 слов.").arg(Settings::kMaxHighlightWords));
        m_words->setFocus();
        return;
    }
    QDialog::accept();
}

void SettingsDialog::chooseFolder()
{
    // The file dialog opens at the folder typed so far, or at the home folder when there is none.
    const QString start = m_folder->text().isEmpty() ? QDir::homePath() : expandHome(m_folder->text());
    // Empty when the user cancels; the field then keeps its text.
    const QString chosen = QFileDialog::getExistingDirectory(this, m_log->text(), start);
    if (!chosen.isEmpty())
        m_folder->setText(QDir::toNativeSeparators(chosen));
}
