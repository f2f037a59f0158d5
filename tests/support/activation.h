#pragma once
// tests/support: moving the activation between the window under test and another, as a user does.
#include <QTest>
#include <QWidget>

// Another window takes the focus, as when the user works elsewhere.
struct Elsewhere {
    QWidget other;
    bool activate()
    {
        other.show();
        other.activateWindow();
        return QTest::qWaitForWindowActive(&other);
    }
};

inline bool activate(QWidget *w)
{
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}
