#pragma once
// tests/support: a private X server for one test, on a display it picks itself (no TCP), and a
// small desktop on it: a window manager that frames each window, places it where the window
// asks, closes the active one on Alt+F4, and a tray for tray icons.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

// A private X server for one test, on a display it picks itself; no TCP.
class PrivateX {
public:
    explicit PrivateX(const QString &screen = QStringLiteral("1024x768x24"))
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen});
        m_server.start();
        if (!m_server.waitForStarted(10000)) {
            m_why = QStringLiteral("Xvfb could not be started: ") + m_server.errorString();
            return;
        }
        QByteArray number;
        QElapsedTimer clock;
        clock.start();
        while (!number.contains('\n') && m_server.state() == QProcess::Running && clock.elapsed() < 15000) {
            m_server.waitForReadyRead(500);
            number += m_server.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            m_why = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed();
            return;
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    }
    ~PrivateX()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished();
            }
        }
    }
    QString display() const { return m_display; }
    QString why() const { return m_why; }

    // The environment for a program shown on this server.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", m_display);
        env.remove("XAUTHORITY");
        env.remove("WAYLAND_DISPLAY");
        // Debian's libxkbcommon-x11 reads past a string it strndup()s while Qt's xcb plugin starts, and
        // the X and font libraries keep what they allocate until exit; under the sanitizers those
        // system-library findings would stop the child. The rest of the suite checks our own code.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("intercept_strndup=0:detect_leaks=0"));
        return env;
    }

private:
    QProcess m_server;
    QString m_display, m_why;
};

// A small desktop on a private X server: a window manager that frames each window and places it
// where the window asks, and a tray for tray icons.
class WindowManager {
public:
    explicit WindowManager(const PrivateX &x)
    {
        if (!m_dir.isValid()) {
            m_why = QStringLiteral("no temporary folder");
            return;
        }
        QFile rc(m_dir.filePath(QStringLiteral("jwmrc")));
        rc.open(QIODevice::WriteOnly);
        rc.write("<?xml version=\"1.0\"?>\n<JWM><WindowStyle><Width>4</Width><Height>22</Height></WindowStyle>"
                 "<Desktops width=\"1\" height=\"1\"/><FocusModel>click</FocusModel>"
                 "<Tray x=\"-1\" y=\"-1\" height=\"24\"><Dock/></Tray><Key mask=\"A\" key=\"F4\">close</Key></JWM>\n"); // a corner clear of the rows' windows
        rc.close();
        m_wm.setProcessEnvironment(x.environment());
        m_wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_wm.start(QStringLiteral("jwm"), {"-f", rc.fileName()});
        if (!m_wm.waitForStarted(10000))
            m_why = QStringLiteral("jwm could not be started: ") + m_wm.errorString();
    }
    ~WindowManager()
    {
        if (m_wm.state() != QProcess::NotRunning) {
            m_wm.terminate();
            if (!m_wm.waitForFinished(5000)) {
                m_wm.kill();
                m_wm.waitForFinished();
            }
        }
    }
    QString why() const { return m_why; }

private:
    QTemporaryDir m_dir;
    QProcess m_wm;
    QString m_why;
};

