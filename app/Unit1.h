#pragma once
// The main window. Its handlers are spread by concern: the description and start-up in
// Unit1.cpp, the channel pages in channelpages.cpp, the caption alert in captionalert.cpp, and
// the connection lifecycle in chat/lifecycle.cpp.
#include <QByteArray>
#include <QString>
#include <QWidget>
#include <array>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class MessageList;
class RawLabel;
namespace platform { class ClientSocket; }

// Shared between the handlers for the life of the process.
extern QString BaseCaption;
extern quint8 ConnectedFlag;
extern QByteArray Nickname; // as sent, in Windows-1251

QString idleCaption();
QString connectedCaption();
QString alertCaption();

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // One row per channel: what is the same for the three pages.
    struct ChannelPage {
        int index; // 0-based channel index into the protocol's tag table
        QWidget *page;
        MessageList *list;
        QLineEdit *compose;
        QPushButton *send;
    };
    const std::array<ChannelPage, 3> &channels() const { return m_channels; }

    QLabel *Label4, *Label5;
    RawLabel *Label6;
    QTabWidget *PageControl1;
    QWidget *TabSheet1, *TabSheet2, *TabSheet3;
    MessageList *ListBox1, *ListBox2, *ListBox3;
    QLabel *Label1, *Label2, *Label3;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5;
    QPushButton *Button1, *Button2, *Button3, *Button5;
    platform::ClientSocket *ClientSocket1;
    QTimer *Timer1, *Timer2;

    // The window's own events.
    void FormCreate();
    void FormActivate();
    void FormClick();
    void FormDestroy();

    // Channel pages.
    void Button1Click();
    void Button3Click();
    void Button5Click();
    void Edit3KeyDown(int key);
    void Edit4KeyDown(int key);
    void Edit5KeyDown(int key);
    void ClientSocket1Read(platform::ClientSocket &socket);

    // Caption alert.
    void Timer1Timer();
    void Timer2Timer();

    // Connection lifecycle.
    void Button2Click();
    void ClientSocket1Connect(platform::ClientSocket &socket);
    void ClientSocket1Disconnect(platform::ClientSocket &socket);

    // The surface the controls sit on, at their designed pixels (scrolls when the window is small).
    QWidget *clientArea() const { return m_client; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void bindHandlers();
    void sendOnChannel(const ChannelPage &channel);
    void composeKeyDown(const ChannelPage &channel, int key);
    void startAlert();
    void stopAlert();

    QScrollArea *m_scroll = nullptr;
    QWidget *m_client = nullptr;
    std::array<ChannelPage, 3> m_channels {};
    bool m_firstFocusSeen = false;
    bool m_pressOnBackground = false;
    bool m_nicknameAwaitsConnect = false;
};
