#pragma once
// tests/support: settings with every key set away from its default, as a file of every key
// holds them (the log in `folder`, which must exist).
#include "settings.h"

inline Settings everyKeySet(const QString &folder)
{
    Settings s;
    s.rememberServer = true;
    s.address = QStringLiteral("chat.example, \"q\"");
    s.port = QStringLiteral("$309");
    s.rememberNickname = true;
    s.nickname = QStringLiteral("Пётр Ё = ; #");
    s.connectAtStart = true;
    s.log = true;
    s.logFolder = folder;
    s.replayLines = 0;
    s.reconnect = true;
    s.notifications = Settings::Notifications::Mentions;
    s.highlightWords = QStringList {QStringLiteral("срочно"), QStringLiteral("deploy"), QStringLiteral("a = b")};
    s.followNewLines = true;
    s.alertOnlyInactive = true;
    s.rememberWindow = true;
    s.windowGeometry = QRect(-20, 30, 400, 500);
    return s;
}
