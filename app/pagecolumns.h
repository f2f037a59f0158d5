#pragma once
// app/: the window's columns of the channel table, row for row with chat::kChannels (which holds
// what the wire needs): the designed names of each page and its controls, the handlers bound by
// name, and the tab order on the page.
#include "channels.h"

#include <array>

struct PageColumns {
    const char *pageName, *listName, *promptName, *composeName, *sendName, *composeKeyHandler, *sendHandler;
    bool sendBeforeCompose; // tab order on the page
};

inline constexpr std::array<PageColumns, chat::kChannelCount> kPageColumns = {{
    {"TabSheet1", "ListBox1", "Label1", "Edit3", "Button1", "Edit3KeyDown", "Button1Click", true},
    {"TabSheet2", "ListBox2", "Label2", "Edit4", "Button3", "Edit4KeyDown", "Button3Click", false},
    {"TabSheet3", "ListBox3", "Label3", "Edit5", "Button5", "Edit5KeyDown", "Button5Click", false},
}};

// A channel added to the wire's table without its page here stops the build (the array would
// otherwise fill the missing row with nulls).
constexpr bool everyChannelHasItsPage()
{
    for (const PageColumns &p : kPageColumns)
        if (!p.pageName || !p.listName || !p.promptName || !p.composeName || !p.sendName || !p.composeKeyHandler
            || !p.sendHandler)
            return false;
    return kPageColumns.size() == chat::kChannels.size();
}
static_assert(everyChannelHasItsPage(), "each channel of chat::kChannels needs its row in kPageColumns");

// The page that is in front when the window opens.
constexpr int kFirstShownChannel = 1;
