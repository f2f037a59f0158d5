#pragma once
// chat/: the one table of what differs between the three channels on the wire: the tag and the
// page's caption. The protocol's routing is built from it; the window's columns (its pages and
// their controls) are app/pagecolumns.h, row for row.
#include <array>

namespace chat {

struct Channel {
    int index;               // 0-based; channel 1 is index 0
    const char *tag;         // six ASCII bytes on the wire
    const char16_t *caption; // the page's tab caption
};

constexpr int kChannelCount = 3;

inline constexpr std::array<Channel, kChannelCount> kChannels = {{
    {0, "#chat1", u"Основной чат"},
    {1, "#chat2", u"Штабные задания"},
    {2, "#chat3", u"Сквозные заданья"},
}};

} // namespace chat
