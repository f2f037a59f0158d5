#pragma once
// app/: the main window TForm1 (the folders are mapped in the README). It holds the controls and
// wires the collaborators together: the session, the log, the reconnector, the desktop side; its
// handlers show what the session signals and tell it what the user did.
#include "channels.h"
#include "composefield.h"
#include "linemarks.h"
#include "settings.h"
#include "sharedbytes.h"

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class FindBar;
class MessageList;
class Notifier;
class RawLabel;
class TrayIcon;
class ChatLog;
class PageReading;
class LineModel;
struct EarlierLine;
namespace chat { class Session; class Reconnector; }

// Shared between the window's handlers; FormCreate gives it its starting value.
extern QString BaseCaption;

// What the window's session holds, under the names the handlers know it by: reads, never a copy
// of their own, so they cannot disagree with the session (the program has one window; the newest
// one's session is read).
struct ConnectedFlagRead {
    operator quint8() const; // 1 while connected, else 0
};
struct NicknameRead {
    operator QByteArray() const; // as sent, in Windows-1251
};
extern const ConnectedFlagRead ConnectedFlag;
extern const NicknameRead Nickname;

QString idleCaption();
QString connectedCaption();
QString alertCaption();

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // One row per channel of the channel table, with that page's controls.
    struct ChannelPage {
        int index; // 0-based, as in the channel table
        QWidget *page;
        LineModel *lines; // the page's lines; the list is a view of them
        MessageList *list;
        QLabel *prompt;
        ComposeField *compose;
        QPushButton *send;
    };
    const std::array<ChannelPage, chat::kChannelCount> &channels() const { return m_channels; }

    QLabel *Label4, *Label5;
    RawLabel *Label6;
    QTabWidget *PageControl1;
    QWidget *TabSheet1, *TabSheet2, *TabSheet3;
    MessageList *ListBox1, *ListBox2, *ListBox3;
    QLabel *Label1, *Label2, *Label3;
    QLineEdit *Edit1, *Edit2;
    ComposeField *Edit3, *Edit4, *Edit5;
    QPushButton *Button1, *Button2, *Button3, *Button5;
    QTimer *Timer1, *Timer2;

    // The connection the window shows.
    chat::Session *session() const { return m_session; }

    // The find bar of a page (made when first opened), and opening it on the page in front.
    FindBar *findBar(int index) const { return m_findBars[size_t(index)]; }
    void openFindBar();
    // Alt+1..3: the page in front, the focus in its message field.
    void bringPage(int index);
    // Asked for on the command line: reconnecting by itself (unit: one step of the back-off) and
    // the log of every line filed or echoed.
    void enableReconnect(std::chrono::milliseconds unit = std::chrono::seconds(1));
    chat::Reconnector *reconnector() const { return m_reconnector; }
    // With the log, each page first shows the last replayLines lines its log holds for the server
    // in the fields now (0: none).
    static constexpr int kDefaultReplayLines = 1000;
    void enableLog(const QString &folder, int replayLines = kDefaultReplayLines);
    ChatLog *chatLog() const { return m_log; }
    // Desktop notifications (off until enabled, then shown by the desktop's own way) and the tray
    // icon (not in the tray until shown).
    void enableNotifications();
    Notifier *notifier() const { return m_notifier; }
    TrayIcon *trayIcon() const { return m_tray; }
    // Shows the window; what its first frame does not need is set up once that frame is painted,
    // which is before any block can come (that takes a connect): the log and its thread, the tray
    // icon, the notifications and the bus they go over, the program's icon for other windows.
    struct LaterSetUp {
        std::optional<QString> logFolder;
        int replayLines = kDefaultReplayLines;
        bool notify = true;
        bool notifyMentionsOnly = false;
    };
    void showThenSetUp(const LaterSetUp &later);

    // The settings this run started with. file: where they are kept (none with --no-settings);
    // mayWrite: whether what is remembered may go there before the user's next OK (not while the
    // file holds keys it ignored). The options on the command line win for the run and are never
    // written (fromCommandLine).
    struct CommandLineGave {
        std::optional<QString> address, port, nickname;
        bool geometry = false, log = false, reconnect = false, notifications = false;
    };
    void useSettings(const std::optional<QString> &file, const Settings &values, bool mayWrite,
                     const CommandLineGave &fromCommandLine);
    const Settings &settings() const { return m_settings; }
    // Where the window opens when its place is remembered and still on a screen.
    void placeAsRemembered();
    // What "Подключиться" and the prompt would do, without the prompt when there is a nickname;
    // with retries when reconnecting is on.
    void connectAtStart(const std::optional<QString> &nickname);
    // The dialog "Настройки" (modal); OK saves and applies.
    void openSettings();
    // "Отключиться": ends the connection as closing the window would.
    void disconnectFromServer();
    QAction *settingsAction() const { return m_settingsAction; }
    QAction *disconnectAction() const { return m_disconnectAction; }
    QMenu *backgroundMenu(); // the bare background's right-click menu
    // The reconnector goes (--reconnect or the setting turned off).
    void disableReconnect();

    // Which page the user is reading and what each page has unread.
    PageReading *reading() const { return m_reading; }
    // What stands out in a line (the nickname, the user's words, addresses), for every page.
    const LineMarks &marks() const { return m_marks; }
    void setHighlightWords(const QList<QByteArray> &words);

    // The window's face at its designed size: the designed one where the system has it, else the
    // nearest in metrics.
    static QFont designedFont();

    // The surface the controls sit on, at their designed pixels (scrolls when the window is small).
    QWidget *clientArea() const { return m_client; }

    // The window's own events.
    void FormCreate();
    void FormActivate();
    void FormClick();
    void FormDestroy();

public slots:
    // Bound by name from the channel table.
    void Button1Click();
    void Button3Click();
    void Button5Click();
    void Edit3KeyDown(int key);
    void Edit4KeyDown(int key);
    void Edit5KeyDown(int key);

public:
    // Reactions to the session.
    void ClientSocket1Connect();
    void ClientSocket1Disconnect();
    void ClientSocket1Read(const platform::SharedBytes &block, int channelIndex);

    // Caption alert.
    void Timer1Timer();
    void Timer2Timer();

    // Connection lifecycle.
    void Button2Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void bindHandlers();
    void sendOnChannel(const ChannelPage &channel);
    void logLine(const ChannelPage &channel, const platform::SharedBytes &bytes, qint64 arrived);
    void showEarlier(int channelIndex, const std::vector<EarlierLine> &lines);
    void composeKeyDown(const ChannelPage &channel, int key);
    void startAlert();
    void stopAlert();
    void reportEnding(const QString &message);
    void showConnectionInLists(const QString &what);
    void bindReadingKeys(); // find, the next match, a page by number
    void wireDesktop();
    void wireMarks();
    void nameForScreenReaders();
    QString serverLine() const; // "Сервер: 127.0.0.1:777, ник: …" for the tray
    void bindSettings();
    void applyAtOnce(const Settings &before, const Settings &after);
    void useHighlightWords(const QStringList &words);
    void saveSettingsFile();
    void rememberServer();
    void rememberNickname(const QString &nickname);
    void rememberPlace();


    QScrollArea *m_scroll = nullptr;
    QWidget *m_client = nullptr;
    chat::Session *m_session = nullptr;
    chat::Reconnector *m_reconnector = nullptr;
    ChatLog *m_log = nullptr;
    TrayIcon *m_tray = nullptr;
    Notifier *m_notifier = nullptr;
    PageReading *m_reading = nullptr;
    LineMarks m_marks;
    std::array<ChannelPage, chat::kChannelCount> m_channels {};
    bool m_firstFocusSeen = false;
    bool m_pressOnBackground = false;
    bool m_endingBoxOpen = false; // the error box of a connection's ending
    bool m_connectionEnded = false; // a connection of this run has ended
    bool m_shownConnected = false;  // the lists were told of the connection that is up
    std::array<FindBar *, chat::kChannelCount> m_findBars {};

    Settings m_settings;
    std::optional<QString> m_settingsFile;
    bool m_settingsMayBeWritten = false;
    CommandLineGave m_commandLine;
    QString m_promptNickname;                 // what the nickname prompt opens holding
    std::pair<QString, QString> m_typedServer; // the fields as they were at the last connect
    std::chrono::milliseconds m_reconnectUnit {std::chrono::seconds(1)};
    QAction *m_settingsAction = nullptr;
    QAction *m_disconnectAction = nullptr;
    QMenu *m_backgroundMenu = nullptr;
};
