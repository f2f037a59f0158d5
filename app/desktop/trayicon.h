#pragma once
// desktop/: the program's icon in the desktop's tray: the program's icon while connected, a grey
// one while not; its tooltip tells the connection, the server and nickname (what tells two
// windows apart), as the window tells them, and how many received lines each page has that the
// user has not seen; a click shows the window or hides it, and its menu does that or quits.
// Closing the window still quits.
#include "channels.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class PageReading;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // The unread counts are the reading's; the connection is as told.
    TrayIcon(QWidget *window, PageReading *reading);
    ~TrayIcon() override;

    // Puts the icon in the tray, where the desktop has one, or as soon as it has one.
    void show();
    bool isShown() const { return m_icon != nullptr; }

    // What the icon shows, tray or not.
    QString toolTip() const { return m_toolTip; }
    bool showsConnected() const { return m_connected; }
    QIcon icon() const;
    static QIcon connectedIcon();
    static QIcon idleIcon();

    // Lines filed on a page that arrived while the user was not looking at that page.
    int unread(int channel) const;

    // The connection's state and the window's caption for it (the tooltip's first line), and
    // the server and nickname line under it.
    void showConnection(bool connected, const QString &caption);
    void setServerLine(const QString &line);

    // One more line in the tooltip under the connection, or none when empty; plain text.
    void setStatusLine(const QString &line);
    // The latest connection ending that no box told of, above the status line; none when empty.
    void setEndingLine(const QString &line);

    // A balloon from the icon (where notifications have no other way); messageClicked when clicked.
    bool canShowMessages() const;
    void showMessage(const QString &title, const QString &body);

    // Hides the window when it is shown, otherwise brings it to the front.
    void toggleWindow();

    // The icon's menu: "Показать" or "Скрыть", whichever the window's state calls for, and
    // "Выход", which ends the program as closing the window does.
    QMenu *menu() const { return m_menu.get(); }
    // The window's own items, above "Выход" (they stay the window's).
    void addBeforeQuit(const QList<QAction *> &actions);

signals:
    void messageClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool windowShown() const;
    void updateMenu();
    void toolTipSoon();
    void updateToolTip();
    void updateIcon();

    QPointer<QWidget> m_window;
    QPointer<PageReading> m_reading;
    // The same window, for telling its events apart: compared as it is, never cast, since its
    // events keep coming while it is destroyed.
    const QObject *m_watched = nullptr;
    QSystemTrayIcon *m_icon = nullptr;
    std::unique_ptr<QMenu> m_menu; // a window of its own, made before the icon and outliving it
    QAction *m_showOrHide = nullptr;
    QAction *m_quit = nullptr;
    QString m_caption;
    QString m_server;
    QString m_status;
    QString m_ending;
    QString m_toolTip;
    bool m_connected = false;
    QTimer m_toolTipTimer; // a flood updates the tooltip a few times a second, not per block
};
