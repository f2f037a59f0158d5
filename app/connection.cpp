// The window's side of the connection: the connect button and the nickname prompt, and how the
// caption and ConnectedFlag follow the session.
#include "Unit1.h"

#include "cp1251.h"
#include "inputquery.h"
#include "session.h"
#include "strtoint.h"

#include <QLineEdit>

void TForm1::Button2Click()
{
    m_session->setAddress(Edit1->text());
    m_session->setPort(platform::StrToInt(Edit2->text()));
    m_session->open(); // unless connected: then only a new nickname goes out

    QString answer;
    while (answer.isEmpty()) {
        const std::optional<QString> reply =
            platform::InputQuery(QStringLiteral("Смена ника"), QStringLiteral("Введи свой ник"), QString(), 255);
        if (!reply)
            return; // the application is quitting: send nothing
        answer = *reply;
    }
    Nickname = platform::encode1251(answer);
    m_session->announceNickname(Nickname);
}

void TForm1::ClientSocket1Connect()
{
    setWindowTitle(connectedCaption());
    ConnectedFlag = 1;
}

void TForm1::ClientSocket1Disconnect()
{
    setWindowTitle(idleCaption());
    ConnectedFlag = 0;
}

void TForm1::FormDestroy() { m_session->close(); }
