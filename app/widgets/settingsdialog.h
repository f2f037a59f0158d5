#pragma once
// widgets/: the dialog "Настройки". It edits a copy of the settings; whoever opened it takes the
// copy back when the user presses OK and decides what follows (saving, applying).
#include "settings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // autostart: whether the desktop's autostart entry exists now.
    SettingsDialog(const Settings &values, bool autostart, QWidget *parent = nullptr);

    // What the controls say now (the values the dialog was given, for what it does not show).
    Settings values() const;
    bool autostart() const;

    // The line below the controls: what takes effect at once and what at the next start.
    static QString effectLine();
    // The choices of "Уведомления", in the order of Settings::Notifications.
    static QStringList notificationChoices();

    void accept() override;

private:
    void chooseFolder();

    Settings m_values;
    QCheckBox *m_rememberServer, *m_rememberNickname, *m_connectAtStart, *m_log, *m_reconnect, *m_rememberWindow,
        *m_follow, *m_alertOnlyInactive, *m_autostart;
    QComboBox *m_notifications; // in the order of Settings::Notifications
    QLineEdit *m_words;
    QLineEdit *m_folder;
    QPushButton *m_choose;
    QSpinBox *m_replay;
};
