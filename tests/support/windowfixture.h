#pragma once
// The opening most window tests share: a local server, the dialogs answered as a user would, and
// the window shown. connect() brings it to the connected state with a nickname, as a user would.
#include "Unit1.h"
#include "dialogs.h"
#include "localserver.h"
#include "connectwindow.h"

struct WindowFixture {
    LocalServer server;
    Dialogs dialogs;
    TForm1 form; // last: destroyed first, while its peer still listens

    explicit WindowFixture(bool shown = true)
    {
        if (shown)
            form.show();
    }
    bool connect(const QString &nickname = QStringLiteral("a")) { return connectWindow(form, server, dialogs, nickname); }
    const TForm1::ChannelPage &channel(int index) const { return form.channels()[size_t(index)]; }
};
