#pragma once
// Brings a window to the connected state against a local server, as a user would.
#include "Unit1.h"
#include "cp1251.h"
#include "dialogs.h"
#include "localserver.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

inline bool connectWindow(TForm1 &form, LocalServer &server, Dialogs &dialogs, const QString &nickname = "a",
                          const QString &address = QStringLiteral("127.0.0.1"))
{
    dialogs.answers = {{nickname, true, {}}};
    form.Edit1->setText(address);
    form.Edit2->setText(server.portText());
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    const bool ok = server.waitForReceived("#online#nickn" + platform::encode1251(nickname));
    server.clearReads();
    return ok;
}
