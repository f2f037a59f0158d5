/*
 * Merges the command line with the settings file into one running window. The path is settled
 * first, the file read once, and its values handed to the window before it is placed and shown,
 * with the log folder, replay count and notification choice already decided. The error report and
 * the connect wait for the first frame.
 */
#include "startwindow.h"
#include "Unit1.h"

#include "firstframe.h"
#include "handlerguard.h"
#include "settings.h"

void startWindow(TForm1 &form, const StartOptions &o, const std::optional<UserGeometry> &asked)
{
    // Read before the first frame: the fields show what it holds.
    std::optional<QString> settingsFile;
    // With --no-settings the path stays unset, which below means default values and no report.
    if (!o.noSettings)
        settingsFile = o.settingsFile ? *o.settingsFile : defaultSettingsPath();
    const SettingsRead read = settingsFile ? readSettings(*settingsFile) : SettingsRead();
    const Settings &s = read.values;

    form.useSettings(settingsFile, s, read.clean(),
                     {o.address, o.port, o.nickname, asked.has_value(), o.logDir.has_value(), o.reconnect, o.notifyGiven});
    if (o.reconnect)
        form.enableReconnect();
    if (asked)
        placeAsAsked(form, *asked);
    else
        form.placeAsRemembered();
    TForm1::LaterSetUp later;
    later.logFolder = o.logDir;
    // A folder from the command line wins even when the settings have logging off.
    if (!o.logDir && s.log && !s.logFolder.isEmpty())
        later.logFolder = expandHome(s.logFolder);
    later.replayLines = o.replayGiven ? o.replayLines : s.replayLines;
    // The command line's choice for the run, else the settings'.
    const Settings::Notifications choice = !o.notifyGiven ? s.notifications
                                           : !o.notify    ? Settings::Notifications::None
                                           : o.notifyMentionsOnly ? Settings::Notifications::Mentions
                                                                  : Settings::Notifications::All;
    // Both flags come from the one choice: Mentions gives true and true, All true and false, None
    // false and false.
    later.notify = choice != Settings::Notifications::None;
    later.notifyMentionsOnly = choice == Settings::Notifications::Mentions;
    form.showThenSetUp(later);

    const QString report = settingsFile ? read.report(*settingsFile) : QString();
    const bool connect = o.connect || s.connectAtStart;
    std::optional<QString> nickname = o.nickname;
    if (!nickname && s.rememberNickname && !s.nickname.isEmpty())
        nickname = s.nickname;
    if (report.isEmpty() && !connect)
        return;
    TForm1 *window = &form;
    // Captured by value, since the locals here may be gone when this runs.
    afterFirstFrame(window, [window, report, connect, nickname] {
        if (!report.isEmpty())
            platform::deliverError(report); // modal: the connect waits for it
        if (connect)
            platform::guarded([&] { window->connectAtStart(nickname); });
    });
}
