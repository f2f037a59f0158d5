#pragma once
// platform/: our own Windows-1251 table, used only at the widget edge.
#include <QByteArray>
#include <QString>

namespace platform {

// Windows-1251 at the widget edge. Decoding is lossless for every byte value (0x98, unassigned,
// becomes U+0098), so encode(decode(b)) == b. A character the code page cannot hold is sent as '?'.
QString decode1251(QByteArrayView bytes);
QByteArray encode1251(QStringView text);

} // namespace platform
