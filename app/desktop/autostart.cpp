#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
namespace {
const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kValue = QStringLiteral("tagchat");
} // namespace

QString autostartPlace() { return kRunKey + QLatin1Char('\\') + kValue; }

bool autostartExists() { return QSettings(kRunKey, QSettings::NativeFormat).contains(kValue); }

QString setAutostart(bool on)
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    if (on)
        run.setValue(kValue, QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QLatin1Char('"'));
    else
        run.remove(kValue);
    run.sync();
    return run.status() == QSettings::NoError ? QString() : autostartPlace() + QStringLiteral(": access denied");
}
#else
QString autostartPlace()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
           + QStringLiteral(TAGCHAT_APP_ID) + QStringLiteral(".desktop");
}

bool autostartExists() { return QFileInfo::exists(autostartPlace()); }

QString setAutostart(bool on)
{
    const QString path = autostartPlace();
    auto failed = [](const QString &where, const QString &why) { return QStringLiteral("%1: %2").arg(where, why); };
    if (!on) {
        QFile file(path);
        if (file.exists() && !file.remove())
            return failed(path, file.errorString());
        return QString();
    }
    // The installed entry's own contents, started as this program is.
    QFile entry(QStringLiteral(":/desktop/tagchat.desktop"));
    if (!entry.open(QIODevice::ReadOnly))
        return failed(entry.fileName(), entry.errorString());
    QByteArray text = entry.readAll();
    QString program = QCoreApplication::applicationFilePath();
    if (program.contains(QLatin1Char(' ')) || program.contains(QLatin1Char('"')))
        program = QLatin1Char('"') + QString(program).replace(QLatin1Char('"'), QLatin1String("\\\"")) + QLatin1Char('"');
    text.replace("\nExec=tagchat\n", "\nExec=" + program.toUtf8() + "\n");
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return failed(folder, QString::fromLocal8Bit(std::strerror(errno)));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return failed(path, file.errorString());
    return QString();
}
#endif
