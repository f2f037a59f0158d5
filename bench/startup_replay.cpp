#include "startup_replay.h"
#include "measure.h"
#include "verdict.h"
#include "Unit1.h"
#include "chatlog.h"
#include "linemodel.h"
#include "messagelist.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

constexpr qint64 kLogBytes = qint64(1) << 30;
constexpr int kTailLines = 1500;                        // more than are read back
constexpr int kReplayed = TForm1::kDefaultReplayLines;

QByteArray tailLine(int page, int i)
{
    return "page " + QByteArray::number(page) + " line " + QByteArray::number(i) + " with some text of a usual length";
}

constexpr qint64 kZeroBytes = qint64(2) << 30;

// One day's file of 1 GB per page: a first line, a stretch that holds no line break (a hole the
// file system keeps no blocks for), then the last lines. Read from its start, the stretch would be
// one line of nearly 1 GB. With zerosAfter, the lines come first and 2 GB of zeros after them, as a
// crash or a full disk leaves a file (a hole too).
bool makeLogs(const QString &root, bool zerosAfter = false)
{
    const QString day = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
    for (int page = 0; page < 3; ++page) {
        const QString folder = ChatLog::pageFolder(root, QStringLiteral("127.0.0.1"), 777, page);
        if (!QDir().mkpath(folder))
            return false;
        QFile file(folder + QLatin1Char('/') + day + QStringLiteral(".log"));
        QByteArray tail;
        for (int i = 0; i < kTailLines; ++i)
            tail += "12:" + QByteArray::number(10 + i / 60) + ':' + QByteArray::number(10 + i % 50) + ' ' + tailLine(page, i) + '\n';
        if (zerosAfter) {
            if (!file.open(QIODevice::WriteOnly) || file.write(tail) != tail.size() || !file.resize(tail.size() + kZeroBytes))
                return false;
            continue;
        }
        if (!file.open(QIODevice::WriteOnly) || file.write("08:00:00 the first line\n") < 0 || !file.resize(kLogBytes - tail.size())
            || !file.seek(kLogBytes - tail.size()) || file.write(tail) != tail.size() || file.size() != kLogBytes)
            return false;
    }
    return true;
}

// Whether every page shows the last kReplayed lines of its log, oldest first, then the separator.
bool replayed(const TForm1 &form)
{
    for (const TForm1::ChannelPage &p : form.channels()) {
        const MessageList *list = p.list;
        if (list->count() != kReplayed + 1 || !list->lineModel()->isSeparator(kReplayed)
            || list->lineText(0) != QString::fromLatin1(tailLine(p.index, kTailLines - kReplayed))
            || list->lineText(kReplayed - 1) != QString::fromLatin1(tailLine(p.index, kTailLines - 1)))
            return false;
    }
    return true;
}

// Notes when the window first painted, and then the first paint once the lines were shown.
class Frames : public QObject {
public:
    Frames(TForm1 *form, bool withLog) : m_form(form), m_withLog(withLog)
    {
        qApp->installEventFilter(this);
        // Pages behind the front one do not paint: lines shown there repaint the front one.
        for (const TForm1::ChannelPage &p : form->channels())
            connect(p.list->lineModel(), &QAbstractItemModel::rowsInserted, this, [this] { frontList()->viewport()->update(); });
    }
    qint64 firstNs = 0, replayedNs = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() || static_cast<QWidget *>(watched)->window() != m_form)
            return false;
        if (!firstNs)
            queueNote(&firstNs);
        else if (m_withLog && !m_replayedQueued && replayed(*m_form))
            queueNote(&replayedNs);
        return false;
    }

private:
    void queueNote(qint64 *at)
    {
        if (at == &replayedNs)
            m_replayedQueued = true;
        // Queued: after this paint and the frame's flush.
        QMetaObject::invokeMethod(this, [this, at] {
            *at = nowNs();
            if (!m_withLog || replayedNs)
                QCoreApplication::exit(0);
            else
                frontList()->viewport()->update();
        }, Qt::QueuedConnection);
    }
    MessageList *frontList() const { return m_form->channels()[size_t(m_form->PageControl1->currentIndex())].list; }
    TForm1 *m_form;
    bool m_withLog;
    bool m_replayedQueued = false;
};

} // namespace

std::optional<int> runStartupReplayChild(int argc, char **argv)
{
    if (argc < 5 || std::strcmp(argv[1], kStartupReplayChildFlag) != 0)
        return std::nullopt;
    const bool withLog = std::strcmp(argv[2], "log") == 0;
    const qint64 startNs = std::strtoll(argv[3], nullptr, 10);
    QApplication app(argc, argv);
    TForm1 form;
    Frames frames(&form, withLog);
    // As main() starts it: the log, and with it the lines read back, once the first frame is painted.
    TForm1::LaterSetUp later;
    if (withLog)
        later.logFolder = QString::fromLocal8Bit(argv[4]);
    form.showThenSetUp(later);
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(3); });
    const int code = app.exec();
    if (code != 0)
        return code;
    qint64 peakKb = 0; // the most the process held
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) && std::sscanf(line, "VmHWM: %lld kB", &peakKb) != 1) {
        }
        std::fclose(f);
    }
    std::printf("%.3f %.3f %lld\n", double(frames.firstNs - startNs) / 1e6,
                withLog ? double(frames.replayedNs - startNs) / 1e6 : -1.0, peakKb);
    std::fflush(stdout);
    return 0;
}

StartupReplayFigures measureStartupReplay(const QString &program, int runs, bool zerosAfter)
{
    StartupReplayFigures out;
    QTemporaryDir logs;
    if (!logs.isValid() || !makeLogs(logs.path(), zerosAfter)) {
        failRun("startup-replay: cannot make the logs of %s in %s", zerosAfter ? "lines and 2 GB of zeros" : "1 GB",
                qPrintable(QDir::tempPath()));
        return out;
    }
    QList<double> plain, first, shown, plainPeak, logPeak;
    for (int i = 0; i < 2 * runs; ++i) {
        const bool withLog = i % 2 == 1;
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        const qint64 start = nowNs();
        child.start(program, {QString::fromLatin1(kStartupReplayChildFlag), withLog ? "log" : "plain", QString::number(start), logs.path()});
        if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            failRun("startup-replay: a child failed (%s, exit %d): %s", withLog ? "with the log" : "without", child.exitCode(),
                    child.readAllStandardError().constData());
            continue;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 3) {
            failRun("startup-replay: a child said nothing");
            continue;
        }
        (withLog ? first : plain).append(figures[0].toDouble());
        (withLog ? logPeak : plainPeak).append(figures[2].toDouble() / 1024);
        if (withLog)
            shown.append(figures[1].toDouble());
    }
    if (plain.size() == runs && shown.size() == runs)
        out = {median(plain), median(first), median(shown), median(plainPeak), median(logPeak)};
    return out;
}
