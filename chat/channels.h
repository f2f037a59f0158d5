#pragma once
// The one table of what differs between the three channels: the wire tag, the page's caption and
// the designed names of the page's controls. The pages, their accessible names, the handler
// dispatch and the protocol's routing are all built from it.
#include <array>

namespace chat {

struct Channel {
    int index;               // 0-based; channel 1 is index 0
    const char *tag;         // six ASCII bytes on the wire
    const char16_t *caption; // the page's tab caption
    // The designed names of the page and its controls.
    const char *pageName, *listName, *promptName, *composeName, *sendName, *composeKeyHandler, *sendHandler;
    bool sendBeforeCompose;  // tab order on the page
};

constexpr int kChannelCount = 3;

inline constexpr std::array<Channel, kChannelCount> kChannels = {{
    {0, "#chat1", u"Основной чат", "TabSheet1", "ListBox1", "Label1", "Edit3", "Button1", "Edit3KeyDown", "Button1Click", true},
    {1, "#chat2", u"Штабные задания", "TabSheet2", "ListBox2", "Label2", "Edit4", "Button3", "Edit4KeyDown", "Button3Click", false},
    {2, "#chat3", u"Сквозные заданья", "TabSheet3", "ListBox3", "Label3", "Edit5", "Button5", "Edit5KeyDown", "Button5Click", false},
}};

// The page that is in front when the window opens.
constexpr int kFirstShownChannel = 1;

} // namespace chat
