#pragma once
// platform/: the modal input dialog the nickname is asked for in.
#include <QString>
#include <optional>

namespace platform {

// The standard modal input dialog: caption, prompt, an edit holding the initial value, OK
// (default) and Cancel. OK yields the text, Cancel (Escape, close box) the initial value.
// Returns nothing when the application is asked to quit while the dialog is open.
std::optional<QString> InputQuery(const QString &caption, const QString &prompt,
                                  const QString &initial, int maxLength);

} // namespace platform
