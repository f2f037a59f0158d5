#pragma once
// app/: the window's columns of the channel table, row for row with chat::kChannels (which holds
// what the wire needs): the designed names of each page and its controls, its handlers (bound by
// pointer to member, so a wrong one stops the build), and the tab order on the page.
#include "Unit1.h"
#include "channels.h"

#include <array>

struct PageColumns {
    const char *pageName, *listName, *promptName, *composeName, *sendName;
    void (TForm1::*composeKeyHandler)(int key);
    void (TForm1::*sendHandler)();
    bool sendBeforeCompose; // tab order on the page
};

inline constexpr std::array<PageColumns, chat::kChannelCount> kPageColumns = {{
    {"TabSheet1", "ListBox1", "Label1", "Edit3", "Button1", &TForm1::Edit3KeyDown, &TForm1::Button1Click, true},
    {"TabSheet2", "ListBox2", "Label2", "Edit4", "Button3", &TForm1::Edit4KeyDown, &TForm1::Button3Click, false},
    {"TabSheet3", "ListBox3", "Label3", "Edit5", "Button5", &TForm1::Edit5KeyDown, &TForm1::Button5Click, false},
}};

// A channel added to the wire's table without its page here stops the build (the array would
// otherwise fill the missing row with nulls). The names tell a missing row; the handlers are not
// compared here, since a member pointer compared in a constant expression is refused by GCC's
// sanitizer build.
constexpr bool everyChannelHasItsPage()
{
    for (const PageColumns &p : kPageColumns)
        if (!p.pageName || !p.listName || !p.promptName || !p.composeName || !p.sendName)
            return false;
    return kPageColumns.size() == chat::kChannels.size();
}
static_assert(everyChannelHasItsPage(), "each channel of chat::kChannels needs its row in kPageColumns");

// The page that is in front when the window opens.
constexpr int kFirstShownChannel = 1;
