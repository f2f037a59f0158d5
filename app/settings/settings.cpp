/*
 * Turns the settings file into a Settings value and back, with one table of keys driving both
 * directions. When reading, the file is first checked as a whole for size, encoding and INI form,
 * then each key's text goes through its table entry, which either stores the value or returns a
 * reason. A failed check of the whole file leaves every default in place, while a bad key costs
 * only itself. Saving starts from a copy of the present file, so keys outside the table can
 * survive, writes the table's keys into that copy and then replaces the file. Errors travel as
 * text, and an empty string means success.
 */
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace {
// Far beyond any hand-edited file; a larger one is not ours.
constexpr qint64 kMaxFileBytes = 16 << 20;
// A field's text: an address, a port, a folder. A megabyte pasted into one is a mistake.
constexpr int kMaxTextLength = 4096;
// Bounds both position and size, so sums stay far inside an int: 1,000,000 + 1,000,000 - 1 gives a
// right edge of 1,999,999 at most.
constexpr int kMaxCoordinate = 1'000'000;

// Reads errno, so it must be called straight after the failing call, before anything else can
// overwrite it.
QString systemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// One key of the file: where its value goes, how it is checked, how it is written.
struct Key {
    // Compared with case as it stands in the file: "Log/enabled" would count as an unknown key.
    const char *name; // "group/key"
    // Takes the text into the values; returns why not, or empty when taken.
    std::function<QString(const QString &, Settings &)> take;
    // An invalid QVariant means there is nothing to write, and saveSettings() then removes the
    // key.
    std::function<QVariant(const Settings &)> give;
};

// Like the other take functions, it writes to its target only once the text has passed, so a
// refused value leaves the default there. "TRUE" is taken; "1" and "yes" are not.
QString takeBool(const QString &text, bool &to)
{
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        to = true;
    else if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        to = false;
    else
        return QStringLiteral("not true or false");
    return QString();
}

QString takeText(const QString &text, QString &to, int maxLength = kMaxTextLength)
{
    if (text.size() > maxLength)
        return QStringLiteral("longer than %1 characters").arg(maxLength);
    to = text;
    return QString();
}

// An empty text is accepted without a look at the disk. Otherwise the folder must exist and be
// writable at the moment of reading, so a folder removed since the last save is reported as
// ignored.
QString takeFolder(const QString &text, QString &to)
{
    if (text.size() > kMaxTextLength)
        return QStringLiteral("longer than %1 characters").arg(kMaxTextLength);
    if (!text.isEmpty()) {
        const QFileInfo folder(expandHome(text));
        if (!folder.isDir())
            return QStringLiteral("no such folder");
        if (!folder.isWritable())
            return QStringLiteral("folder not writable");
    }
    // Stored as typed, with its "~", so saving does not replace it with one user's full home path.
    to = text;
    return QString();
}

// Accepts 0 to max in plain ASCII digits: no sign, no spaces, no other script's digits.
QString takeNumber(const QString &text, int &to, int max)
{
    // Nine digits reach at most 999,999,999, which fits an int, so toInt() below cannot overflow.
    // The length limit also counts leading zeros: "007" gives 7, but ten zeros are refused.
    const bool digits = !text.isEmpty() && text.size() <= 9
                        && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digits || text.toInt() > max)
        return QStringLiteral("not a number from 0 to %1").arg(max);
    to = text.toInt();
    return QString();
}

QString takeGeometry(const QString &text, std::optional<QRect> &to)
{
    const QStringList parts = text.split(QLatin1Char(','));
    int n[4] = {};
    bool ok = parts.size() == 4;
    // The loop stops at the first bad part, because toInt() sets ok anew for each one and a later
    // good number would hide the failure.
    for (int i = 0; ok && i < 4; ++i) {
        n[i] = parts[i].trimmed().toInt(&ok);
        // Position may be negative, as on a monitor left of the main one; width and height must be
        // above zero. "-1200, 50, 800, 600" passes, "0,0,0,600" does not.
        ok = ok && std::abs(n[i]) <= kMaxCoordinate && (i < 2 || n[i] > 0);
    }
    if (!ok)
        return QStringLiteral("not x,y,width,height");
    to = QRect(n[0], n[1], n[2], n[3]);
    return QString();
}

QString takeWords(const QString &text, QStringList &to)
{
    if (text.size() > kMaxTextLength)
        return QStringLiteral("longer than %1 characters").arg(kMaxTextLength);
    // Words are counted after blanks and repeats are dropped, so only distinct words use up the
    // limit.
    const QStringList words = highlightWordsIn(text);
    if (words.size() > Settings::kMaxHighlightWords)
        return QStringLiteral("more than %1 words").arg(Settings::kMaxHighlightWords);
    to = words;
    return QString();
}

QVariant boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

#define BOOL_KEY(name, member)                                                                   \
    Key {                                                                                        \
        name, [](const QString &t, Settings &s) { return takeBool(t, s.member); },               \
            [](const Settings &s) { return boolText(s.member); }                                 \
    }
// The variadic part is pasted right after the member and must bring its own comma. That is why the
// nickname row has two commas in a row: it expands to takeText(t, s.nickname,
// Settings::kMaxNicknameLength), while the other rows fall back to the default length.
#define TEXT_KEY(name, member, ...)                                                              \
    Key {                                                                                        \
        name, [](const QString &t, Settings &s) { return takeText(t, s.member __VA_ARGS__); },   \
            [](const Settings &s) { return QVariant(s.member); }                                 \
    }

// Built on the first call and shared by reading and saving. A new setting needs its row here as
// well as a place in Settings::operator==.
const std::vector<Key> &keys()
{
    static const std::vector<Key> table {
        BOOL_KEY("server/remember", rememberServer),
        TEXT_KEY("server/address", address),
        TEXT_KEY("server/port", port),
        BOOL_KEY("nickname/remember", rememberNickname),
        TEXT_KEY("nickname/name", nickname, , Settings::kMaxNicknameLength),
        BOOL_KEY("start/connect", connectAtStart),
        BOOL_KEY("log/enabled", log),
        {"log/folder", [](const QString &t, Settings &s) { return takeFolder(t, s.logFolder); },
         [](const Settings &s) { return QVariant(s.logFolder); }},
        {"log/replay", [](const QString &t, Settings &s) { return takeNumber(t, s.replayLines, Settings::kMaxReplayLines); },
         [](const Settings &s) { return QVariant(QString::number(s.replayLines)); }},
        BOOL_KEY("reconnect/enabled", reconnect),
        {"notifications/show",
         [](const QString &t, Settings &s) {
             // Matched with case, unlike the booleans: "All" is refused.
             if (t == QLatin1String("all"))
                 s.notifications = Settings::Notifications::All;
             else if (t == QLatin1String("mentions"))
                 s.notifications = Settings::Notifications::Mentions;
             else if (t == QLatin1String("none"))
                 s.notifications = Settings::Notifications::None;
             else
                 return QStringLiteral("not all, mentions or none");
             return QString();
         },
         [](const Settings &s) {
             return QVariant(s.notifications == Settings::Notifications::None       ? QStringLiteral("none")
                             : s.notifications == Settings::Notifications::Mentions ? QStringLiteral("mentions")
                                                                                    : QStringLiteral("all"));
         }},
        {"highlight/words", [](const QString &t, Settings &s) { return takeWords(t, s.highlightWords); },
         [](const Settings &s) {
             // A list, so the file reads the words with commas between, without quotes.
             return s.highlightWords.isEmpty() ? QVariant() : QVariant(s.highlightWords);
         }},
        BOOL_KEY("lists/follow", followNewLines),
        BOOL_KEY("alert/only-inactive", alertOnlyInactive),
        BOOL_KEY("window/remember", rememberWindow),
        {"window/geometry", [](const QString &t, Settings &s) { return takeGeometry(t, s.windowGeometry); },
         [](const Settings &s) {
             // Without a stored place the key is removed from the file, so the next read finds no
             // geometry either.
             if (!s.windowGeometry)
                 return QVariant();
             const QRect &g = *s.windowGeometry;
             // A list, so the file reads x, y, width, height without quotes.
             return QVariant(QStringList {QString::number(g.x()), QString::number(g.y()), QString::number(g.width()),
                                          QString::number(g.height())});
         }},
    };
    return table;
}
#undef BOOL_KEY
#undef TEXT_KEY
} // namespace

// Compares by hand each member that the key table writes. A member missing here would let two
// values that differ only in it compare as equal.
bool Settings::operator==(const Settings &o) const
{
    return rememberServer == o.rememberServer && address == o.address && port == o.port
           && rememberNickname == o.rememberNickname && nickname == o.nickname && connectAtStart == o.connectAtStart
           && log == o.log && logFolder == o.logFolder && replayLines == o.replayLines && reconnect == o.reconnect
           && notifications == o.notifications && highlightWords == o.highlightWords && followNewLines == o.followNewLines
           && alertOnlyInactive == o.alertOnlyInactive && rememberWindow == o.rememberWindow
           && windowGeometry == o.windowGeometry;
}

// Splits at commas, trims, and keeps the first of each repeated word in order: "foo, bar,,foo"
// gives foo and bar. The comparison is case-sensitive, so "Foo" and "foo" both stay.
QStringList highlightWordsIn(const QString &text)
{
    QStringList words;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString word = part.trimmed();
        if (!word.isEmpty() && !words.contains(word))
            words << word;
    }
    return words;
}

QString expandHome(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) drops only the tilde and keeps the separator: "~/logs" becomes the home path plus
    // "/logs". A form like "~name/logs" is returned unchanged.
    if (path.startsWith(QLatin1String("~/")) || path.startsWith(QLatin1String("~\\")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString defaultSettingsPath()
{
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA")) + QStringLiteral("/tagchat/tagchat.ini");
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tagchat/tagchat.conf");
#endif
}

// A missing file is no problem: found stays false and the defaults are returned. Once the file
// exists, found is true even if a later check fails.
SettingsRead readSettings(const QString &path)
{
    SettingsRead out;
    QFile file(path);
    if (!file.exists())
        return out;
    out.found = true;
    if (!file.open(QIODevice::ReadOnly)) {
        out.problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        return out;
    }
    // Checked before readAll(), so an oversized file is never loaded into memory.
    if (file.size() > kMaxFileBytes) {
        out.problem = QStringLiteral("larger than %1 bytes, not a settings file").arg(kMaxFileBytes);
        return out;
    }
    const QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own and may return only part of the data, so the
    // error state has to be asked for afterwards.
    if (file.error() != QFileDevice::NoError) {
        out.problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        return out;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    // hasError() means something only after the decoding above. The NUL test catches input that is
    // formally valid UTF-8 but not text, such as ASCII letters stored as UTF-16 without a byte
    // order mark.
    if (utf8.hasError() || text.contains(QChar(0))) {
        out.problem = QStringLiteral("not INI text in UTF-8");
        return out;
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        out.problem = ini.status() == QSettings::FormatError ? QStringLiteral("not INI text") : QStringLiteral("cannot be read");
        return out;
    }
    // One pass over what the file holds (it is read before the first frame).
    for (const QString &name : ini.allKeys()) {
        const auto key = std::find_if(keys().begin(), keys().end(), [&](const Key &k) { return name == QLatin1String(k.name); });
        if (key == keys().end()) {
            out.ignored.append(name + QStringLiteral(": unknown key"));
            continue;
        }
        const QVariant v = ini.value(name);
        QString why;
        // QSettings splits an unquoted value at its commas, so "10, 20, 800, 600" arrives as a
        // list and is joined again for takeGeometry(). Other types, such as an @ByteArray value,
        // are refused.
        if (v.typeId() == QMetaType::QString)
            why = key->take(v.toString(), out.values);
        else if (v.typeId() == QMetaType::QStringList) // unquoted commas
            why = key->take(v.toStringList().join(QLatin1Char(',')), out.values);
        else
            why = QStringLiteral("not text");
        if (!why.isEmpty())
            out.ignored.append(name + QStringLiteral(": ") + why);
    }
    return out;
}

QString SettingsRead::report(const QString &path) const
{
    const QString kept = QStringLiteral("the file is left as it is until OK in \"Настройки\"");
    // All parts go into one arg() call, so a "%2" inside a path is not taken for a placeholder.
    if (!problem.isEmpty())
        return QStringLiteral("%1: %2; all settings have their defaults (%3)").arg(QDir::toNativeSeparators(path), problem, kept);
    if (ignored.isEmpty())
        return QString();
    return QStringLiteral("%1: these settings were ignored and have their defaults (%2):\n%3")
        .arg(QDir::toNativeSeparators(path), kept, ignored.join(QLatin1Char('\n')));
}

QString saveSettings(const QString &path, const Settings &values)
{
    // QSettings writes only to a file of its own: it writes a copy in a private folder, which
    // then replaces the file in one step.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return QStringLiteral("%1: %2").arg(QDir::tempPath(), scratch.errorString());
    const QString draft = scratch.filePath(QStringLiteral("tagchat.ini"));
    {
        // This block must end before the draft is read back: leaving it closes the QSettings
        // object that works on the same file.
        QFile old(path);
        // An old file that is absent, unreadable or too large is not copied, and the draft then
        // starts empty.
        if (old.open(QIODevice::ReadOnly) && old.size() <= kMaxFileBytes) {
            QFile copy(draft);
            if (copy.open(QIODevice::WriteOnly))
                copy.write(old.readAll());
        }
        QSettings ini(draft, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError)
            ini.clear(); // not ours to keep
        for (const Key &key : keys()) {
            const QVariant v = key.give(values);
            if (v.isValid())
                ini.setValue(QLatin1String(key.name), v);
            else
                ini.remove(QLatin1String(key.name));
        }
        // setValue() and remove() change only the values in memory; sync() writes them out now, so
        // the status below can show a failed write.
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return QStringLiteral("%1: cannot be written").arg(draft);
    }
    QFile made(draft);
    if (!made.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(draft, made.errorString());
    const QByteArray bytes = made.readAll();

    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return QStringLiteral("%1: %2").arg(folder, systemReason());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    // After a short write commit() is not reached, and a QSaveFile dropped without a commit leaves
    // the previous file as it was.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    return QString();
}
