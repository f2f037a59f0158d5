/*
 * Counts how often a connected, idle process wakes, for the real window and for a bare one, by
 * running each in a child copy of the program. The parent posts an accept on the feeder, starts a
 * child and divides the count the child prints by the seconds of quiet. The child brings its
 * window up, connects, lets things settle and only then takes its first counts. Standard output
 * carries the count alone; messages go to standard error and failures into the exit code.
 */
#include "idle.h"
#include "dialogs.h"
#include "localserver.h" // waitUntil()
#include "measure.h"
#include "procfs.h"
#include "startup.h" // BareWindow
#include "verdict.h"

#include "Unit1.h"
#include "notifier.h"
#include "session.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <map>
#include <sys/resource.h>

namespace {

// A voluntary switch is a thread giving up the processor to wait, so the count grows with each
// sleep and wake; switches forced by the scheduler are counted elsewhere and left out.
qint64 voluntarySwitches()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// Each thread's voluntary context switches, by thread id, with its name: which one wakes.
std::map<QString, std::pair<QString, qint64>> threadSwitches()
{
    std::map<QString, std::pair<QString, qint64>> out;
    for (const QString &tid : ProcEntry::threads()) {
        const ProcEntry thread = ProcEntry::thread(tid);
        const qint64 n = thread.status("voluntary_ctxt_switches");
        if (n < 0)
            continue; // gone meanwhile
        out[tid] = {thread.name(), n};
    }
    return out;
}

// Needs the application object and a finished set-up, since everything from the call on is
// counted. Returns the child's exit code: 0 with the count printed, 2 when stillAsClaimed() fails
// at the end.
int quietFor(int seconds, const char *kind, const std::function<bool()> &stillAsClaimed)
{

    const auto threadsBefore = threadSwitches();
    // Read after the per-thread counts, so that gathering those is not part of the total.
    const qint64 before = voluntarySwitches();
    // The one timer of the measurement: it wakes the process once, on both sides alike.
    QTimer::singleShot(seconds * 1000, qApp, [&] {
        // Taken before anything else in the handler, so the checks and the thread listing below
        // add nothing to it.
        const qint64 woken = voluntarySwitches() - before;
        const auto threadsAfter = threadSwitches();
        if (!stillAsClaimed()) {
            std::fprintf(stderr, "[bench] idle-wakeups %s: not connected and quiet at the end\n", kind);
            QCoreApplication::exit(2);
            return;
        }
        for (const auto &[tid, after] : threadsAfter) {
            // A thread started during the quiet time has no earlier entry and counts from zero: 7
            // before and 12 after gives 5, a new one at 3 gives 3. A thread that ended meanwhile
            // is in the total but not in this list.
            const auto was = threadsBefore.find(tid);
            const qint64 n = after.second - (was == threadsBefore.end() ? 0 : was->second.second);
            if (n > 0)
                std::fprintf(stderr, "[bench] idle-wakeups %s: thread \"%s\" woke %lld times\n", kind,
                             qPrintable(after.first), qlonglong(n));
        }
        std::printf("%lld\n", qlonglong(woken));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    // The handler refers to this function's locals, which stay alive because exec() returns only
    // once it has called exit().
    return QCoreApplication::exec();
}

} // namespace

std::optional<int> runIdleChild(int argc, char **argv)
{
    // The arguments are flag, kind, port and seconds; without them the caller goes on as the
    // normal benchmark.
    if (argc < 5 || std::strcmp(argv[1], kIdleChildFlag) != 0)
        return std::nullopt;
    const bool bare = std::strcmp(argv[2], "bare") == 0;
    const quint16 port = quint16(std::atoi(argv[3]));
    const int seconds = std::atoi(argv[4]);
    QApplication app(argc, argv);
    // Ends a stuck child before the parent's own wait runs out: for 10 seconds of quiet, 40 s here
    // against 50 s there.
    QTimer::singleShot((seconds + 30) * 1000, &app, [] { QCoreApplication::exit(3); });
    constexpr int kSettleMs = 1000; // what connecting leaves behind (the tray's tooltip, a first paint) is over
    // Both as the window is once connected: active, the caret in the front page's message field.
    auto typingIn = [](QWidget *window, QWidget *field) {
        return waitUntil([=] { return window->isActiveWindow() && QApplication::focusWidget() == field; }, 10000);
    };
    if (bare) {
        std::unique_ptr<QWidget> window = bareWindow();
        window->show();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!QTest::qWaitForWindowExposed(window.get(), 10000) || !socket.waitForConnected(5000))
            return 4;
        QWidget *field = window->findChild<QTabWidget *>()->currentWidget()->findChild<QLineEdit *>();
        field->setFocus(Qt::OtherFocusReason);
        window->activateWindow();
        if (!typingIn(window.get(), field))
            return 5;
        waitUntil([] { return false; }, kSettleMs);
        return quietFor(seconds, "bare", [&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    TForm1 form;
    form.showThenSetUp({}); // as the program starts: tray and notifications on
    auto dialogs = std::make_unique<Dialogs>(); // answers the nickname prompt
    dialogs->answers = {{QStringLiteral("idle"), true, {}}};
    if (!QTest::qWaitForWindowExposed(&form, 10000) || !waitUntil([&] { return form.notifier()->sink() != nullptr; }, 10000))
        return 4;
    form.Edit1->setText(QStringLiteral("127.0.0.1"));
    form.Edit2->setText(QString::number(port));
    form.Button2->click();
    if (!waitUntil([&] { return form.session()->active() && ConnectedFlag == 1; }, 10000)
        || !typingIn(&form, form.channels()[size_t(form.PageControl1->currentIndex())].compose))
        return 5;
    dialogs.reset(); // its polling timer is the test's, not the program's
    waitUntil([] { return false; }, kSettleMs);
    return quietFor(seconds, "window", [&] {
        return form.session()->active() && form.windowTitle() == connectedCaption();
    });
}

// The children run one after the other, so neither disturbs the other's count. If either fails,
// both figures stay at -1, even when the bare one was already measured.
IdleFigures measureIdle(const QString &program, Feeder &feeder, int seconds)
{
    IdleFigures out;
    for (const bool bare : {true, false}) {
        auto accepted = feeder.post([](Feeder &f) { f.accept(); });
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(program, {QString::fromLatin1(kIdleChildFlag), bare ? "bare" : "window", QString::number(feeder.port()),
                              QString::number(seconds)});
        const bool finished = child.waitForFinished((seconds + 40) * 1000);
        // Passed on before the exit code is looked at, so a failed child's message is shown too.
        std::fputs(child.readAllStandardError().constData(), stderr);
        if (!Feeder::wait(accepted, 1000)) {
            QTcpSocket release; // the feeder waits in accept(): let it go on
            release.connectToHost(QHostAddress::LocalHost, feeder.port());
            release.waitForConnected(1000);
            Feeder::wait(accepted, 5000);
        }
        if (!finished || child.exitCode() != 0) {
            failRun("idle-wakeups: the %s child failed (exit code %d)", bare ? "bare" : "window", child.exitCode());
            return {};
        }
        // 25 wake-ups over 10 seconds give 2.5 per second.
        const double perSec = child.readAllStandardOutput().trimmed().toDouble() / seconds;
        (bare ? out.barePerSec : out.windowPerSec) = perSec;
    }
    return out;
}
