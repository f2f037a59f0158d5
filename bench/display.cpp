/*
 * Chooses the Qt platform through environment variables and checks that a window came up as
 * designed. The constructor takes the first choice that applies: the platform already asked for,
 * the X server in DISPLAY, an Xvfb of its own, then offscreen. For its own server it forks, learns
 * the display number through a pipe and keeps the process id, which the destructor uses to end and
 * reap it.
 */
#include "display.h"

#include <QTest>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool onPath(const char *program)
{
    const char *path = std::getenv("PATH");
    if (!path)
        return false;
    // Empty entries are skipped, though a shell would read them as the current directory.
    for (const QByteArray &dir : QByteArray(path).split(':')) {
        if (!dir.isEmpty() && ::access((dir + '/' + program).constData(), X_OK) == 0)
            return true;
    }
    return false;
}

// Starts Xvfb on a display number it picks itself (-displayfd), reachable only through its local
// socket. Returns the display number, or -1.
int startXvfb(pid_t *pid)
{
    // The server writes its display number into fds[1] and this process reads it from fds[0].
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the benchmark
        ::close(fds[0]);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // The server is told the descriptor by number. Plain pipe() sets no close-on-exec, so the
        // descriptor stays open across execlp.
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
                 "1280x1024x24", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The number may come in pieces, so reading goes on to the newline. This process has closed
    // its own write end, so a server that fails to start ends the pipe and the read returns 0
    // instead of waiting out the 15 s.
    QByteArray number;
    for (;;) {
        pollfd p {fds[0], POLLIN, 0};
        if (::poll(&p, 1, 15000) <= 0)
            break;
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, n);
        if (number.contains('\n'))
            break;
    }
    ::close(fds[0]);
    bool ok = false;
    // "99\n" gives 99. Nothing read, or something not a number, leaves ok false, and the child is
    // killed and reaped.
    const int display = number.trimmed().toInt(&ok);
    if (!ok) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    *pid = child;
    return display;
}

} // namespace

BenchDisplay::BenchDisplay()
{
    const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    if (!asked.isEmpty()) {
        // Matches the start only, so a value with options after "xcb" counts too.
        m_realX = asked.startsWith("xcb");
        m_description = QStringLiteral("%1, as QT_QPA_PLATFORM asks").arg(QString::fromLocal8Bit(asked));
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    if (!display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        m_realX = true;
        m_description = QStringLiteral("xcb on the X server at DISPLAY=%1").arg(QString::fromLocal8Bit(display));
        return;
    }
    QString why = QStringLiteral("Xvfb is not installed");
    if (onPath("Xvfb")) {
        pid_t pid = -1;
        const int number = startXvfb(&pid);
        if (number >= 0) {
            // Set only for a server started here, so the destructor leaves a server found through
            // DISPLAY alone.
            m_server = pid;
            qputenv("DISPLAY", ":" + QByteArray::number(number));
            qputenv("QT_QPA_PLATFORM", "xcb");
            m_realX = true;
            m_description = QStringLiteral("xcb on Xvfb :%1, started by the benchmark").arg(number);
            return;
        }
        why = QStringLiteral("Xvfb did not start");
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    m_description = QStringLiteral("offscreen (fallback: no DISPLAY and %1), not a real X server").arg(why);
}

BenchDisplay::~BenchDisplay()
{
    // The guard matters: kill() with -1 would signal every process this user may signal.
    if (m_server <= 0)
        return;
    ::kill(pid_t(m_server), SIGTERM);
    ::waitpid(pid_t(m_server), nullptr, 0);
}

bool mappedAtSize(QWidget &window, QSize designed)
{
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        std::fprintf(stderr, "[bench] the window was never mapped\n");
        return false;
    }
    // Compared only after the window is exposed, as a window manager may still resize it while
    // mapping.
    if (window.size() != designed) {
        std::fprintf(stderr, "[bench] the window is %dx%d, designed %dx%d\n", window.width(), window.height(),
                     designed.width(), designed.height());
        return false;
    }
    return true;
}
