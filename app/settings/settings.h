#pragma once
// settings/: what stays between runs. One value type with its defaults and ranges, read from and
// written to one INI file through QSettings, here and nowhere else. Without a file every value
// is its default, which is the program as it is without one.
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

struct Settings {
    enum class Notifications { All, Mentions, None };

    bool rememberServer = false;
    QString address, port; // the last connection that came up, as typed; empty: none yet
    bool rememberNickname = false;
    QString nickname;
    bool connectAtStart = false;
    bool log = false;
    QString logFolder;
    int replayLines = 1000;
    bool reconnect = false;
    Notifications notifications = Notifications::All;
    QStringList highlightWords; // besides the nickname, what makes a line a mention
    bool followNewLines = false;
    bool alertOnlyInactive = false;
    bool rememberWindow = false;
    std::optional<QRect> windowGeometry; // the frame's place and the inside's size

    static constexpr int kMaxReplayLines = 1'000'000;
    static constexpr int kMaxNicknameLength = 255;
    static constexpr int kMaxHighlightWords = 63; // with the nickname, what the rule holds

    bool operator==(const Settings &other) const;
    bool operator!=(const Settings &other) const { return !(*this == other); }
};

// Highlight words as the user writes them: comma-separated, spaces around each left out, empty
// and repeated ones dropped.
QStringList highlightWordsIn(const QString &text);

// A folder as the user wrote it: "~" or "~/..." is the home folder, never a folder named "~".
QString expandHome(const QString &path);

// Where the file is unless --settings says otherwise: $XDG_CONFIG_HOME/tagchat/tagchat.conf
// (~/.config/tagchat/tagchat.conf), on Windows %APPDATA%\tagchat\tagchat.ini.
QString defaultSettingsPath();

struct SettingsRead {
    Settings values;       // each key that could not be taken has its default
    bool found = false;    // a file was there
    QString problem;       // the whole file could not be read (with the system's reason); empty if it could
    QStringList ignored;   // "group/key: why", in the file's order of groups
    bool clean() const { return problem.isEmpty() && ignored.isEmpty(); }
    // For the user, naming the file and what was not taken; empty when all was.
    QString report(const QString &path) const;
};

SettingsRead readSettings(const QString &path);

// Writes the whole file at once (its folder made if missing): a reader, or another instance
// saving at the same moment, sees the old file or the new one, never a part. Keys it does not
// know are kept. Returns empty on success, else "<path>: <the system's reason>".
QString saveSettings(const QString &path, const Settings &values);
