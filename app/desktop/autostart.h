#pragma once
// desktop/: starting the program when the user logs in, through the desktop's own autostart:
// on Linux a desktop entry in $XDG_CONFIG_HOME/autostart/, on Windows the value "tagchat" under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
#include <QString>

// Where the entry is (the file, or the registry value's full name).
QString autostartPlace();
bool autostartExists();
// Makes the entry for this program (on) or removes it (off). Empty on success, else the place
// and the system's reason.
QString setAutostart(bool on);
