// The window's view of the session's endings: one disconnection and one box for a failed send,
// shared values afresh with each window, Active and ConnectedFlag agreeing at every moment.
#include "Unit1.h"
#include "captionlog.h"
#include "messagelist.h"
#include "session.h"
#include "windowfixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestWindowSession : public QObject {
    Q_OBJECT
private slots:
    // Through the window: a failed send runs the disconnection once, shows one box, keeps the text.
    void aFailedSendEndsTheConnectionOnce()
    {
        WindowFixture f;
        QVERIFY(f.connect());
        QSignalSpy ended(f.form.session(), &chat::Session::disconnected);
        f.server->resetPeer();
        QVERIFY(waitForResetAt(f.form.session()->socket().descriptor()));
        f.form.Edit4->setText(QStringLiteral("после"));
        f.form.Button3->click();
        QTRY_COMPARE(f.dialogs.boxTexts(), QStringList{QStringLiteral("Asynchronous socket error 104.")});
        QCOMPARE(ended.count(), 1);
        QCOMPARE(f.form.Edit4->text(), QStringLiteral("после"));
        QCOMPARE(f.channel(1).list->count(), 1); // no echo, only the row of the ending
        QVERIFY(isEndingRow(f.channel(1).list, 0));
        QCOMPARE(f.form.windowTitle(), kIdle);
        QCOMPARE(int(ConnectedFlag), 0);
    }

    // The window's shared values start afresh with each window.
    void aSecondWindowStartsClean()
    {
        {
            WindowFixture first;
            QVERIFY(first.connect(QStringLiteral("first")));
            QCOMPARE(Nickname, QByteArray("first"));
        }
        WindowFixture second;
        QCOMPARE(Nickname, QByteArray());
        QCOMPARE(int(ConnectedFlag), 0);
        QCOMPARE(BaseCaption, QStringLiteral("Client"));
        QVERIFY(second.connect(QStringLiteral("second")));
    }

    // Whatever runs between two events, and whoever watches the state, sees Active and
    // ConnectedFlag agree: through the connect, a block, a reset and its box.
    void activeAndTheFlagAgreeAtEveryMoment()
    {
        WindowFixture f;
        int looks = 0, disagreements = 0;
        auto look = [&] {
            ++looks;
            if (f.form.session()->active() != (ConnectedFlag == 1))
                ++disagreements;
        };
        QTimer everyPass;
        connect(&everyPass, &QTimer::timeout, this, look);
        everyPass.start(0);
        connect(f.form.session(), &chat::Session::stateChanged, this, look);
        connect(f.form.session(), &chat::Session::blockReceived, this, look);
        QVERIFY(f.connect());
        f.server->send("#chat2x");
        QTRY_COMPARE(f.channel(1).list->count(), 1);
        f.server->resetPeer();
        QTRY_COMPARE(f.dialogs.boxTexts(), QStringList{QStringLiteral("Asynchronous socket error 104.")});
        QTest::qWait(50);
        QVERIFY(looks > 10);
        QCOMPARE(disagreements, 0);
    }
};

QTEST_MAIN(TestWindowSession)
#include "test_window_session.moc"
