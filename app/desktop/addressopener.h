#pragma once
// desktop/: opening an address the user clicked with the desktop's own handler (the default
// browser or mail program). The one place anything is opened: only the schemes an address may
// have, so a line from the server can never open a file, a share or a script.
#include <QUrl>

// False, opening nothing, for any other scheme or an address that is not whole.
bool openAddress(const QUrl &url);
