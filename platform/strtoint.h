#pragma once
// platform/: the port field's text to an integer, as the conversion the program relies on reads it.
#include <QString>
#include <optional>

namespace platform {

// Decimal or hexadecimal ("$", "x", "X", "0x", "0X") text to a 32-bit integer, after optional
// leading spaces and one sign; nothing may follow. Hexadecimal may use all 32 bits (two's complement).
std::optional<qint32> parseInteger(const QString &text);

// As parseInteger, but raises "'<text>' is not a valid integer value".
qint32 StrToInt(const QString &text);

} // namespace platform
