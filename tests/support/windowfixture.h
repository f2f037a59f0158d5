#pragma once
// The one window fixture: a local server (one that can be replaced, or none), the dialogs answered
// as a user would, and the window, shown or not, reconnecting by itself or not. connect() brings
// it to the connected state with a nickname, as a user would.
#include "Unit1.h"
#include "dialogs.h"
#include "localserver.h"
#include "connectwindow.h"
#include "messagelist.h"

#include <chrono>
#include <memory>
#include <optional>

// A list's row that tells a connection ended ("— связь прервалась 12:30:05 —") or came up.
inline bool isConnectionRow(const MessageList *list, int row, const QString &what)
{
    return list->lineModel()->isConnectionRow(row)
           && list->model()->index(row, 0).data().toString().startsWith(QStringLiteral("— ") + what + QLatin1Char(' '));
}
inline bool isEndingRow(const MessageList *list, int row) { return isConnectionRow(list, row, QStringLiteral("связь прервалась")); }
inline bool isConnectedRow(const MessageList *list, int row) { return isConnectionRow(list, row, QStringLiteral("подключено")); }

struct WindowFixture {
    struct Options {
        bool shown = true;
        bool server = true; // a server on 127.0.0.1; without, nothing listens until a test makes one
        std::optional<std::chrono::milliseconds> reconnect; // --reconnect, with this back-off step
    };

    // The server may be replaced (or reset: the connection ends and nothing listens there).
    std::unique_ptr<LocalServer> server;
    Dialogs dialogs;

private:
    std::optional<TForm1> m_form; // last: destroyed first, while its peer still listens

public:
    TForm1 &form;

    explicit WindowFixture(bool shown = true) : WindowFixture(Options {shown}) {}
    explicit WindowFixture(const Options &options)
        : server(options.server ? std::make_unique<LocalServer>() : nullptr), form(m_form.emplace())
    {
        if (options.reconnect)
            form.enableReconnect(*options.reconnect);
        if (options.shown)
            form.show();
    }
    ~WindowFixture() { m_form.reset(); } // before its server

    bool connect(const QString &nickname = QStringLiteral("a")) { return connectWindow(form, *server, dialogs, nickname); }
    const TForm1::ChannelPage &channel(int index) const { return form.channels()[size_t(index)]; }
    // The window closes as the user closes it; `form` is gone from here on.
    void closeWindow() { m_form.reset(); }
    bool windowOpen() const { return m_form.has_value(); }
};
