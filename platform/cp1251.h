#pragma once
// platform/: our own Windows-1251 table, used only at the widget edge.
#include <QByteArray>
#include <QString>
#include <array>

namespace platform {

// Windows-1251 at the widget edge. Decoding is lossless for every byte value (0x98, unassigned,
// becomes U+0098), so encode(decode(b)) == b. A character the code page cannot hold is sent as '?'.
QString decode1251(QByteArrayView bytes);
QByteArray encode1251(QStringView text);

// Each byte's small letter in this code page: Latin A-Z, Cyrillic А-Я (0xC0-0xDF) and Ё (0xA8);
// every other byte is itself. Text compared without case goes through it as bytes.
const std::array<quint8, 256> &fold1251Table();
QByteArray fold1251(QByteArrayView bytes);

} // namespace platform
