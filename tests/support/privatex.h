#pragma once
// A private X server for a test that needs a real display (Xvfb, on a display it picks itself;
// no TCP), and the environment for a program shown on it.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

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
