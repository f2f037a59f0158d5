// Servers that misbehave: one that never reads, resets, dies, half-closes; and many short
// connections. The window must keep answering, keep what was typed, and leak nothing.
#include "Unit1.h"
#include "session.h"
#include "cp1251.h"
#include "dialogs.h"
#include "procfs.h"
#include "localserver.h"
#include "messagelist.h"
#include "rawlabel.h"
#include "connectwindow.h"
#include "memory.h"
#include "captionlog.h"
#include "windowfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {


// ---- the child server: a process of its own, so it can be killed in the middle of a stream ----

constexpr const char *kServeFlag = "--serve";

// Prints its port, accepts one client, then reads everything it sends and streams blocks back
// until it is killed (or, as a safety net, after a minute).
int serve()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 2;
    std::printf("port %d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    ::alarm(60);
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        return 2;
    char buf[65536];
    for (unsigned tick = 0;; ++tick) {
        pollfd p {fd, POLLIN, 0};
        ::poll(&p, 1, 2);
        if (p.revents & POLLIN) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return 0;
        }
        const QByteArray block = "#chat1tick " + QByteArray::number(tick);
        if (::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
            return 0;
    }
}

// ---- probes ----

// Ticks every 10 ms and remembers the longest wait between two ticks.
class Probe : public QObject {
public:
    Probe()
    {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_worst = qMax(m_worst, m_clock.restart());
            ++ticks;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 worstGapMs() const { return qMax(m_worst, m_clock.elapsed()); }
    void restart()
    {
        m_worst = 0;
        m_clock.restart();
    }
    int ticks = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
};

// Open descriptors, leaving out the event descriptors of Qt's pooled worker threads, which come
// and go with the threads.
int openDescriptors()
{
    int n = 0;
    for (const QString &target : ProcEntry().descriptorTargets())
        n += !target.endsWith(QLatin1String("anon_inode:[eventfd]"));
    return n;
}

int openSockets()
{
    int n = 0;
    for (const QString &target : ProcEntry().descriptorTargets())
        n += target.contains(QLatin1String("socket:"));
    return n;
}

#if defined(__SANITIZE_ADDRESS__)
#define TAGCHAT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAGCHAT_ASAN 1
#endif
#endif

#ifdef TAGCHAT_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes(); // the sanitizer runtime's own interface

// Under AddressSanitizer freed memory waits in quarantine, so the resident set says nothing about
// leaks; the allocator's count of live bytes does.
qint64 memoryInUseKiB() { return qint64(__sanitizer_get_current_allocated_bytes()) / 1024; }
#else
qint64 memoryInUseKiB() { return residentBytes() / 1024; }
#endif

// Lets deferred deletions and closing connections finish.
void settle(int ms = 100)
{
    const QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
    while (t.elapsed() < ms) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(1);
    }
}

// Everything a list holds, each line with the tag it came with: the blocks as sent, however the
// reads divided them.
QByteArray refiled(const MessageList *list, const QByteArray &tag)
{
    QByteArray out;
    for (int i = 0; i < list->count(); ++i)
        if (!list->lineModel()->isNote(i))
            out += tag + list->lineModel()->store().line(i).toByteArray();
    return out;
}

// Waits, without serving events, until the peer's system has acknowledged everything sent.
bool acknowledged(int descriptor)
{
    QElapsedTimer t;
    t.start();
    int unacknowledged = 0;
    while (::ioctl(descriptor, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
        if (t.elapsed() > 2000)
            return false;
        QTest::qSleep(1);
    }
    return unacknowledged == 0;
}

bool onlySocketErrors(const QStringList &boxes)
{
    for (const QString &b : boxes)
        if (!b.startsWith(QLatin1String("Asynchronous socket error")) && !b.startsWith(QLatin1String("Windows socket error")))
            return false;
    return true;
}

QString bigText(int size, int seed)
{
    QString text = QStringLiteral("message %1: ").arg(seed);
    while (text.size() < size)
        text += QStringLiteral("Привет, штаб! %1 ").arg(text.size());
    text.truncate(size);
    return text;
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    // Typed text is handed on whole and in order once the server reads again; meanwhile the
    // window keeps answering and every send returns at once.
    void serverThatNeverReads()
    {
        WindowFixture f;
        QVERIFY(f.connect());
        f.server->setReading(false);
        const TForm1::ChannelPage &c = f.channel(1);
        Probe probe;

        QByteArray expected;
        QStringList echoes;
        for (int i = 0; i < 12; ++i) {
            // Large ones pasted into the field, small ones typed key by key.
            const QString text = i % 3 == 2 ? QStringLiteral("typed %1 ё").arg(i) : bigText(1 << 20, i);
            if (i % 3 == 2)
                typeText(c.compose, text);
            else
                c.compose->setText(text);
            QElapsedTimer sendTime;
            sendTime.start();
            QTest::mouseClick(c.send, Qt::LeftButton);
            QVERIFY2(sendTime.elapsed() < 1000, qPrintable(QString::number(sendTime.elapsed())));
            QVERIFY(c.compose->text().isEmpty());
            expected += "#chat2" + platform::encode1251(text);
            echoes << QStringLiteral("Я>") + text;
        }
        QVERIFY(f.form.session()->pendingOutput() > 0); // more than the system would take

        probe.restart(); // from here on only the socket is busy
        const int ticksBefore = probe.ticks;
        QTest::qWait(500);
        QVERIFY2(probe.ticks - ticksBefore >= 25, qPrintable(QString::number(probe.ticks - ticksBefore)));
        QVERIFY2(probe.worstGapMs() < 500, qPrintable(QString::number(probe.worstGapMs())));
        QVERIFY(f.form.session()->active());
        QCOMPARE(f.form.windowTitle(), connectedCaption());
        QCOMPARE(c.list->count(), int(echoes.size()));
        for (int i = 0; i < c.list->count(); ++i)
            QCOMPARE(c.list->lineText(i), echoes[i]);

        f.server->setReading(true);
        QVERIFY(f.server->waitForReceived(expected, 60000));
        QTRY_COMPARE(f.form.session()->pendingOutput(), qint64(0));
        QVERIFY(f.dialogs.boxes.isEmpty());
    }

    // Blocks faster than a screen refreshes: every one is filed, the window answers meanwhile, and
    // the raw label catches up with the last one within a frame.
    void burstOfBlocks()
    {
        WindowFixture f;
        QVERIFY(f.connect());
        f.server->peer()->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Probe probe;
        QByteArray sent;
        for (int i = 0; i < 5000; ++i) {
            const QByteArray block = "#chat1burst " + QByteArray::number(i) + ' ' + QByteArray(60, char('a' + i % 26));
            f.server->send(block);
            sent += block;
            if (i % 50 == 0)
                QCoreApplication::processEvents();
        }
        QTRY_COMPARE(refiled(f.form.ListBox1, "#chat1"), sent);
        f.server->send("#chat2the last one");
        QTRY_COMPARE(f.form.ListBox2->count(), 1);
        QCOMPARE(f.form.Label6->text(), QStringLiteral("#chat2the last one"));
        QTRY_COMPARE(static_cast<QLabel *>(f.form.Label6)->text(), QStringLiteral("#chat2the last one")); // painted
        QCOMPARE(f.form.Label6->size(), f.form.Label6->sizeHint());
        QCOMPARE(f.form.Label6->fullText(), QStringLiteral("#chat2the last one"));
        QVERIFY2(probe.worstGapMs() < 500, qPrintable(QString::number(probe.worstGapMs())));
        QVERIFY(f.dialogs.boxes.isEmpty());
    }

    void resetMidStream_data()
    {
        QTest::addColumn<bool>("paced");
        QTest::newRow("after every block was filed") << true;
        QTest::newRow("right behind the last blocks") << false;
    }
    // The reset is reported, the window goes idle, and what came before it is filed.
    void resetMidStream()
    {
        QFETCH(bool, paced);
        WindowFixture f;
        QVERIFY(f.connect());
        MessageList *list = f.form.ListBox3;
        // Each block leaves at once instead of waiting for the previous one's acknowledgement.
        f.server->peer()->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QByteArray sent;
        for (int i = 0; i < 40; ++i) {
            const QByteArray block = "#chat3line " + QByteArray::number(i) + ' ' + QByteArray(100 + i, 'a' + i % 26);
            f.server->send(block);
            sent += block;
            if (paced || i < 30)
                QTRY_COMPARE(list->count(), i + 1);
        }
        // Reset only once the client's system has acknowledged every byte: it was received, but
        // (without events served meanwhile) not yet read.
        QVERIFY(acknowledged(int(f.server->peer()->socketDescriptor())));
        CaptionLog captions(&f.form);
        f.server->resetPeer();
        QTRY_COMPARE(f.dialogs.boxTexts(), QStringList{QStringLiteral("Asynchronous socket error 104.")});
        // The alert of the last blocks goes on ticking over the idle caption; a stop shows idle.
        QVERIFY2(captions.captions().contains(kIdle), qPrintable(captions.describe()));
        QCOMPARE(int(ConnectedFlag), 0);
        QTest::mouseClick(f.form.clientArea(), Qt::LeftButton, {}, bareBackground());
        QCOMPARE(f.form.windowTitle(), kIdle);
        QVERIFY(!f.form.session()->active());
        QCOMPARE(refiled(list, "#chat3"), sent);
        QVERIFY(isEndingRow(list, list->count() - 1)); // after every line, however the reads fell
        if (paced)
            QCOMPARE(list->count(), 41);
        QTest::qWait(100);
        QCOMPARE(f.dialogs.boxes.size(), 1); // reported once
    }

    // The server process dies while both sides are streaming: the connection ends, nothing hangs.
    void serverKilledWhileClientSends()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kServeFlag)});
        QVERIFY(child.waitForStarted(5000));
        QVERIFY(child.waitForReadyRead(5000));
        const QByteArray greeting = child.readLine().trimmed();
        QVERIFY2(greeting.startsWith("port "), greeting.constData());

        WindowFixture f(WindowFixture::Options {true, false}); // the peer is the child process
        Dialogs &dialogs = f.dialogs;
        TForm1 &form = f.form;
        dialogs.answers = {{QStringLiteral("a"), true, {}}};
        form.Edit1->setText(QStringLiteral("127.0.0.1"));
        form.Edit2->setText(QString::fromLatin1(greeting.mid(5)));
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QTRY_VERIFY(form.session()->active());

        int sends = 0;
        QTimer sender;
        sender.setInterval(2);
        connect(&sender, &QTimer::timeout, this, [&] {
            if (!form.session()->active())
                return;
            form.Edit4->setText(bigText(16 * 1024, sends++));
            QTest::mouseClick(form.Button3, Qt::LeftButton);
        });
        sender.start();
        QTRY_VERIFY(sends >= 50 && form.ListBox1->count() >= 20); // streaming both ways

        CaptionLog captions(&form);
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!form.session()->active(), 15000);
        QTRY_VERIFY2(captions.captions().contains(kIdle), qPrintable(captions.describe()));
        QCOMPARE(int(ConnectedFlag), 0);
        sender.stop();
        QTest::qWait(200);
        QVERIFY2(dialogs.boxes.size() <= 1, qPrintable(dialogs.boxTexts().join(" | ")));
        QVERIFY2(onlySocketErrors(dialogs.boxTexts()), qPrintable(dialogs.boxTexts().join(" | ")));
        QTest::mouseClick(form.clientArea(), Qt::LeftButton, {}, bareBackground());
        QCOMPARE(form.windowTitle(), kIdle);

        // Still a working window: a fresh connection goes through.
        LocalServer server;
        QVERIFY(connectWindow(form, server, dialogs));
        server.send("#chat3after");
        // Below the row of the ending, the row of the new connection, then what came on it.
        QTRY_COMPARE(form.ListBox3->count(), 3);
        QVERIFY(isEndingRow(form.ListBox3, 0));
        QVERIFY(isConnectedRow(form.ListBox3, 1));
        QCOMPARE(form.ListBox3->lineText(2), QStringLiteral("after"));
    }

    void halfClosedByServer_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("everything sent already") << false;
        QTest::newRow("output still queued") << true;
    }
    // The server stops sending but keeps reading: an orderly close for the window, and what it
    // had sent still reaches the server.
    void halfClosedByServer()
    {
        QFETCH(bool, queued);
        WindowFixture f;
        QVERIFY(f.connect());
        QByteArray expected;
        const QString early = QStringLiteral("before the half-close");
        typeText(f.form.Edit4, early);
        QTest::mouseClick(f.form.Button3, Qt::LeftButton);
        expected += "#chat2" + platform::encode1251(early);
        QVERIFY(f.server->waitForReceived(expected));
        if (queued) {
            f.server->setReading(false);
            const QString big = bigText(8 << 20, 1);
            f.form.Edit4->setText(big);
            QTest::mouseClick(f.form.Button3, Qt::LeftButton);
            expected += "#chat2" + platform::encode1251(big);
            QVERIFY(f.form.session()->pendingOutput() > 0);
        }
        f.server->send("#chat1last words");
        CaptionLog captions(&f.form);
        QVERIFY(::shutdown(int(f.server->peer()->socketDescriptor()), SHUT_WR) == 0);

        QTRY_VERIFY2(captions.captions().contains(kIdle), qPrintable(captions.describe()));
        QCOMPARE(int(ConnectedFlag), 0);
        QVERIFY(!f.form.session()->active());
        QCOMPARE(f.form.ListBox1->count(), 2);
        QCOMPARE(f.form.ListBox1->lineText(0), QStringLiteral("last words"));
        QVERIFY(isEndingRow(f.form.ListBox1, 1));
        if (queued)
            f.server->setReading(true);
        QVERIFY(f.server->waitForReceived(expected, 30000));
        QVERIFY(f.server->waitForPeerClosed(15000)); // and then the window closes its side
        QVERIFY(f.dialogs.boxes.isEmpty());
    }

    void connectCloseCycles_data()
    {
        QTest::addColumn<bool>("serverCloses");
        QTest::addColumn<int>("cycles");
        QTest::newRow("the server closes") << true << 1000;
        QTest::newRow("the window is closed") << false << 1000;
    }
    // Many short connections leave no descriptors and no memory behind.
    void connectCloseCycles()
    {
        QFETCH(bool, serverCloses);
        QFETCH(int, cycles);
        LocalServer server;
        Dialogs dialogs;
        auto form = std::make_unique<TForm1>();
        form->show();
        QElapsedTimer clock;
        clock.start();
        auto cycle = [&](int i) {
            if (!serverCloses && !form) {
                form = std::make_unique<TForm1>();
                form->show();
            }
            const QByteArray nick = "n" + QByteArray::number(i);
            if (!connectWindow(*form, server, dialogs, QString::fromLatin1(nick)))
                return false;
            QTcpSocket *peer = server.peer();
            if (serverCloses) {
                server.closePeer();
                if (!waitUntil([&] { return form->windowTitle() == kIdle && !form->session()->active(); }))
                    return false;
            } else {
                form.reset(); // closes the connection
                if (!waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }))
                    return false;
            }
            // The fixtures keep a record of every peer and prompt; these are done with.
            peer->deleteLater();
            dialogs.promptCaptions.clear();
            dialogs.promptLabels.clear();
            return true;
        };
        for (int i = 0; i < 30; ++i) // warm-up: caches, first dialogs
            QVERIFY(cycle(i));
        settle(300);
        const int fdsBefore = openDescriptors();
        const int socketsBefore = openSockets();
        const qint64 rssBefore = memoryInUseKiB();
        for (int i = 0; i < cycles; ++i)
            QVERIFY2(cycle(i), qPrintable(QStringLiteral("cycle %1").arg(i)));
        // Once the last cycles' deferred deletions have run, the counts are back where they were;
        // a leak keeps them up.
        waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return openSockets() == socketsBefore && openDescriptors() == fdsBefore;
        }, 5000);
        const int fdsAfter = openDescriptors();
        const int socketsAfter = openSockets();
        const qint64 rssAfter = memoryInUseKiB();
        // Past the test log's limit on messages (each new window warns once under offscreen).
        std::fprintf(stderr, "%d cycles in %lld ms; descriptors %d -> %d; memory %lld -> %lld KiB\n", cycles,
                     qlonglong(clock.elapsed()), fdsBefore, fdsAfter, qlonglong(rssBefore), qlonglong(rssAfter));
        QCOMPARE(socketsAfter, socketsBefore);
        QCOMPARE(fdsAfter, fdsBefore);
        QVERIFY2(rssAfter - rssBefore < 1024, qPrintable(QString::number(rssAfter - rssBefore)));
        QVERIFY(dialogs.boxes.isEmpty());
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], kServeFlag) == 0)
        return serve();
    QApplication app(argc, argv);
    TestFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_faults.moc"
