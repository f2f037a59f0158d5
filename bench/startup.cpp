#include "startup.h"
#include "measure.h"
#include "verdict.h"
#include "Unit1.h"
#include "everykey.h"
#include "settings.h"
#include "startwindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

namespace {

// The same widgets as the main window at the same places, in the same face, and nothing behind
// them: no socket, no models, no timers, no handlers.
class BareWindow : public QWidget {
public:
    BareWindow()
    {
        setWindowTitle(QStringLiteral("Client"));
        // The text the user sees is drawn in the window's face; a floor in the system's default
        // face would skip loading it.
        setFont(TForm1::designedFont());
        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto *w = new QWidget;
        w->setMinimumSize(329, 433);
        scroll->setWidget(w);
        auto *frame = new QVBoxLayout(this);
        frame->setContentsMargins(0, 0, 0, 0);
        frame->addWidget(scroll);
        new QLabel(QStringLiteral("Адрес сервера"), w);
        new QLabel(QStringLiteral("Порт"), w);
        new QLabel(QStringLiteral("Label6"), w);
        auto *tabs = new QTabWidget(w);
        tabs->setGeometry(24, 72, 305, 361);
        (new QLineEdit(QStringLiteral("127.0.0.1"), w))->setGeometry(24, 40, 121, 21);
        (new QLineEdit(QStringLiteral("777"), w))->setGeometry(160, 40, 65, 21);
        (new QPushButton(QStringLiteral("Подключиться"), w))->setGeometry(240, 40, 89, 25);
        for (const char16_t *caption : {u"Основной чат", u"Штабные задания", u"Сквозные заданья"}) {
            auto *page = new QWidget;
            (new QListView(page))->setGeometry(16, 8, 265, 225);
            (new QLabel(QStringLiteral("Текст сообщения"), page))->setGeometry(16, 264, 90, 13);
            (new QLineEdit(page))->setGeometry(16, 288, 177, 21);
            (new QPushButton(QStringLiteral("Отправить"), page))->setGeometry(208, 288, 75, 25);
            tabs->addTab(page, QString::fromUtf16(caption));
        }
        tabs->setCurrentIndex(1);
        move(251, 165);
        resize(366, 516);
    }
};

} // namespace

std::unique_ptr<QWidget> bareWindow() { return std::make_unique<BareWindow>(); }

namespace {

// Reports once the first paint of the window has been handled whole.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget *window, qint64 startNs) : m_window(window), m_startNs(startNs) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Any widget of the window: the window itself paints nothing where its children cover it.
        if (event->type() == QEvent::Paint && !m_seen && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_seen = true;
            qApp->removeEventFilter(this);
            // Queued: runs after this paint and the flush of the frame.
            QMetaObject::invokeMethod(this, [this] {
                std::printf("%.3f\n", double(nowNs() - m_startNs) / 1e6);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget *m_window;
    qint64 m_startNs;
    bool m_seen = false;
};

} // namespace

std::optional<int> runStartupChild(int argc, char **argv)
{
    if (argc < 5 || std::strcmp(argv[1], kStartupChildFlag) != 0)
        return std::nullopt;
    const bool bare = std::strcmp(argv[2], "bare") == 0;
    const qint64 startNs = std::strtoll(argv[3], nullptr, 10);
    const QString settingsFile = QString::fromLocal8Bit(argv[4]);
    QApplication app(argc, argv);
    std::unique_ptr<QWidget> window;
    if (bare)
        window = std::make_unique<BareWindow>();
    else
        window = std::make_unique<TForm1>();
    if (bare) {
        window->show();
    } else { // as the program starts, its settings file read and applied
        StartOptions options;
        options.settingsFile = settingsFile;
        startWindow(*static_cast<TForm1 *>(window.get()), options, std::nullopt);
        const Settings &applied = static_cast<TForm1 *>(window.get())->settings();
        if (!applied.rememberServer || !applied.followNewLines || static_cast<TForm1 *>(window.get())->Edit2->text() != applied.port)
            return 4; // the file was not read as claimed
    }
    // Made last, so that its report is queued before what the window leaves for after its first
    // frame: both come after the frame is flushed, and only the frame is measured. The first
    // paint comes from the event loop, never from show().
    FirstPaint probe(window.get(), startNs);
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

StartupFigures measureStartup(const QString &program, int runs)
{
    // A settings file of every key, each set away from its default, for the window's side; the
    // log's folder is real, the window's place the designed one.
    QTemporaryDir dir;
    Settings every = everyKeySet(dir.path());
    every.address = QStringLiteral("127.0.0.1");
    every.windowGeometry = QRect(251, 165, 366, 516);
    every.connectAtStart = false; // the key is there; no connection to whatever listens on this machine
    const QString settingsFile = dir.filePath(QStringLiteral("tagchat.conf"));
    if (const QString failed = saveSettings(settingsFile, every); !failed.isEmpty())
        failRun("startup: no settings file: %s", qPrintable(failed));
    QList<double> window, bare;
    for (int i = 0; i < 2 * runs; ++i) {
        const bool isBare = i % 2 == 0;
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        const qint64 start = nowNs();
        child.start(program, {QString::fromLatin1(kStartupChildFlag), isBare ? "bare" : "window", QString::number(start), settingsFile});
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            failRun("startup: a child failed: %s", child.readAllStandardError().constData());
            continue;
        }
        const double ms = child.readAllStandardOutput().trimmed().toDouble();
        (isBare ? bare : window).append(ms);
    }
    return {median(window), median(bare)};
}
