// The connection lifecycle of the main window: connect, presence and nickname, disconnect.
#include "Unit1.h"
#include "protocol.h"

#include "clientsocket.h"
#include "cp1251.h"
#include "inputquery.h"
#include "strtoint.h"

#include <QLineEdit>

void TForm1::Button2Click()
{
    ClientSocket1->setAddress(Edit1->text());
    ClientSocket1->setPort(platform::StrToInt(Edit2->text()));
    if (!ClientSocket1->Active()) {
        m_nicknameAwaitsConnect = false; // a fresh attempt: nothing from an earlier one is owed
        ClientSocket1->setActive(true);
    }

    QString answer;
    while (answer.isEmpty()) {
        const std::optional<QString> reply =
            platform::InputQuery(QStringLiteral("Смена ника"), QStringLiteral("Введи свой ник"), QString(), 255);
        if (!reply)
            return; // the application is quitting: send nothing
        answer = *reply;
    }
    Nickname = platform::encode1251(answer);

    if (ClientSocket1->Active())
        ClientSocket1->SendText(chat::nicknameMessage(Nickname));
    else if (ClientSocket1->Connecting())
        m_nicknameAwaitsConnect = true; // goes out right after the presence message
}

void TForm1::ClientSocket1Connect(platform::ClientSocket &socket)
{
    socket.SendText(chat::presenceMessage());
    setWindowTitle(connectedCaption());
    ConnectedFlag = 1;
    if (m_nicknameAwaitsConnect) {
        m_nicknameAwaitsConnect = false;
        socket.SendText(chat::nicknameMessage(Nickname));
    }
}

void TForm1::ClientSocket1Disconnect(platform::ClientSocket &)
{
    setWindowTitle(idleCaption());
    ConnectedFlag = 0;
}

void TForm1::FormDestroy() { ClientSocket1->setActive(false); }
