// A real restart: the program run twice on one --settings file, on a private X server with a
// window manager, driven by real X input (xdotool) against a local server that records what it
// gets. The first run sets the options in the dialog, connects and is moved; the second finds the
// server, the nickname and the place, and connects at start without a prompt.
#include "localserver.h"
#include "privatedesktop.h"
#include "settings.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// xdotool on the private display; its output, trimmed, or nothing when it failed.
class Xdo {
public:
    explicit Xdo(const QProcessEnvironment &env) : m_env(env) {}
    std::optional<QString> run(const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The first window with this exact title.
    QString window(const QString &title) const
    {
        const std::optional<QString> found = run({"search", "--name", QLatin1Char('^') + title + QLatin1Char('$')});
        return found ? found->section(QLatin1Char('\n'), 0, 0) : QString();
    }
    QString waitForWindow(const QString &title) const
    {
        QString w;
        waitUntil([&] { return !(w = window(title)).isEmpty(); }, 20000);
        return w;
    }
    bool waitActive(const QString &w) const
    {
        return waitUntil([&] { return run({"getactivewindow"}) == w; }, 10000);
    }
    QString position(const QString &w) const
    {
        const QString g = run({"getwindowgeometry", w}).value_or(QString());
        return g.section(QLatin1Char('\n'), 1, 1).trimmed(); // "Position: x,y (screen: 0)"
    }

private:
    QProcessEnvironment m_env;
};

struct Program {
    QProcess process;
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};
// A private X server with a window manager, and a folder for the program's own files.
struct Desktop {
    std::unique_ptr<PrivateX> x;
    std::unique_ptr<WindowManager> wm;
    QTemporaryDir dir;
    QString why; // empty: ready
    Desktop()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("jwm")).isEmpty()) {
            why = QStringLiteral("needs xdotool and jwm");
            return;
        }
        x = std::make_unique<PrivateX>();
        if (x->display().isEmpty()) {
            why = QStringLiteral("no X server to test against: ") + x->why();
            return;
        }
        wm = std::make_unique<WindowManager>(*x);
        why = wm->why();
    }
    // The program's environment: nothing of the user's own configuration.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = x->environment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        return env;
    }
};
} // namespace

class TestSettingsRestart : public QObject {
    Q_OBJECT
private slots:
    void restartFindsWhatWasSet()
    {
        Desktop desktop;
        if (!desktop.why.isEmpty())
            QSKIP(qPrintable(desktop.why));
        const QTemporaryDir &dir = desktop.dir;
        const QString file = dir.filePath(QStringLiteral("tagchat.conf"));
        const QProcessEnvironment env = desktop.environment();
        const Xdo xdo(env);
        LocalServer server;
        const QStringList args {"--settings", file, "--no-notify"};

        // First run: the port typed, the options set in the dialog, a nickname given, the window moved.
        {
            Program one;
            one.process.setProcessEnvironment(env);
            one.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            one.process.start(QStringLiteral(TAGCHAT_EXE), args);
            const QString w = xdo.waitForWindow(QStringLiteral("Client"));
            QVERIFY(!w.isEmpty());
            QVERIFY(xdo.run({"mousemove", "--window", w, "190", "50", "click", "1"})); // the port field
            QVERIFY(xdo.waitActive(w));
            QVERIFY(xdo.run({"key", "ctrl+a"}));
            QVERIFY(xdo.run({"type", server.portText()}));
            QVERIFY(xdo.run({"key", "ctrl+comma"}));
            const QString d = xdo.waitForWindow(QStringLiteral("Настройки"));
            QVERIFY(!d.isEmpty());
            QVERIFY(xdo.waitActive(d));
            // The focus starts on the first box: the server, the nickname, connect at start, then
            // past the log, its count, reconnecting, notifications and the highlight words to the window's
            // place; Enter is OK.
            QVERIFY(xdo.run({"key", "space", "Tab", "space", "Tab", "space", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space", "Return"}));
            QVERIFY(waitUntil([&] { return QFile::exists(file); }, 10000));
            QVERIFY(xdo.run({"mousemove", "--window", w, "284", "52", "click", "1"})); // "Подключиться"
            const QString prompt = xdo.waitForWindow(QStringLiteral("Смена ника"));
            QVERIFY(!prompt.isEmpty());
            QVERIFY(xdo.waitActive(prompt));
            QVERIFY(xdo.run({"type", "petya"}));
            QVERIFY(xdo.run({"key", "Return"}));
            QVERIFY(server.waitForReceived("#online#nicknpetya"));
            const QString designed = xdo.position(w);
            QVERIFY(xdo.run({"windowmove", w, "300", "200"}));
            QVERIFY(waitUntil([&] { return xdo.position(w) != designed; }));
            const QString moved = xdo.position(w);
            QVERIFY(xdo.run({"windowactivate", w}));
            QVERIFY(xdo.waitActive(w));
            QVERIFY(xdo.run({"key", "alt+F4"}));
            QVERIFY(one.process.waitForFinished(10000));
            QCOMPARE(one.process.exitCode(), 0);
            QVERIFY(server.waitForPeerClosed());

            const SettingsRead r = readSettings(file);
            QVERIFY2(r.clean(), qPrintable(r.ignored.join(QLatin1Char('\n'))));
            QCOMPARE(r.values.address, QStringLiteral("127.0.0.1"));
            QCOMPARE(r.values.port, server.portText());
            QCOMPARE(r.values.nickname, QStringLiteral("petya"));
            QVERIFY(r.values.connectAtStart);
            QVERIFY(r.values.windowGeometry);
            QCOMPARE(r.values.windowGeometry->topLeft(), QPoint(300, 200));

            // Second run, same file: connected at start with the nickname, no prompt, where it was.
            server.clearReads();
            Program two;
            two.process.setProcessEnvironment(env);
            two.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            two.process.start(QStringLiteral(TAGCHAT_EXE), args);
            QVERIFY(server.waitForConnection(2, 20000));
            QVERIFY(server.waitForReceived("#online#nicknpetya", 10000));
            const QString w2 = xdo.waitForWindow(QStringLiteral("Client подключено"));
            QVERIFY(!w2.isEmpty());
            QVERIFY(xdo.window(QStringLiteral("Смена ника")).isEmpty());
            QCOMPARE(xdo.position(w2), moved);
            // The prompt holds the nickname: Enter alone sends it again.
            server.clearReads();
            QVERIFY(xdo.run({"mousemove", "--window", w2, "284", "52", "click", "1"}));
            const QString prompt2 = xdo.waitForWindow(QStringLiteral("Смена ника"));
            QVERIFY(!prompt2.isEmpty());
            QVERIFY(xdo.waitActive(prompt2));
            QVERIFY(xdo.run({"key", "Return"}));
            QVERIFY(server.waitForReceived("#nicknpetya"));
            QVERIFY(xdo.run({"windowactivate", w2}));
            QVERIFY(xdo.waitActive(w2));
            QVERIFY(xdo.run({"key", "alt+F4"}));
            QVERIFY(two.process.waitForFinished(10000));
        }
        // Nothing but the file asked for: no config folder made.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("config"))));
    }

    // Without a file and with the dialog cancelled, nothing is written anywhere.
    void cancelWritesNothing()
    {
        Desktop desktop;
        if (!desktop.why.isEmpty())
            QSKIP(qPrintable(desktop.why));
        const QTemporaryDir &dir = desktop.dir;
        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("home"))));
        const Xdo xdo(env);
        Program p;
        p.process.setProcessEnvironment(env);
        p.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.process.start(QStringLiteral(TAGCHAT_EXE), {"--no-notify"});
        const QString w = xdo.waitForWindow(QStringLiteral("Client"));
        QVERIFY(!w.isEmpty());
        QVERIFY(xdo.run({"windowactivate", w}));
        QVERIFY(xdo.waitActive(w));
        QVERIFY(xdo.run({"key", "ctrl+comma"}));
        const QString d = xdo.waitForWindow(QStringLiteral("Настройки"));
        QVERIFY(!d.isEmpty());
        QVERIFY(xdo.waitActive(d));
        QVERIFY(xdo.run({"key", "space", "Tab", "space", "Escape"}));
        QVERIFY(waitUntil([&] { return xdo.window(QStringLiteral("Настройки")).isEmpty(); }));
        QVERIFY(xdo.waitActive(w));
        QVERIFY(xdo.run({"key", "alt+F4"}));
        QVERIFY(p.process.waitForFinished(10000));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList {"home"});
        QCOMPARE(QDir(dir.filePath(QStringLiteral("home"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSettingsRestart)
#include "test_settings_restart.moc"
