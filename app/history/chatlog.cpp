#include "chatlog.h"

#include "channels.h"
#include "cp1251.h"
#include "threadpriority.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <cstring>
#include <deque>
#include <map>

namespace {

constexpr QFileDevice::Permissions kFolderPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString stopText(const QString &why)
{
    return QStringLiteral("Журнал не пишется (%1); дальше чат идёт без журнала").arg(why);
}

// Missing folders down to path are made 0700; existing ones are left as they are.
bool makeFolder(const QString &path, QString *why)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.exists()) {
        *why = QStringLiteral("%1: не папка").arg(QDir::toNativeSeparators(path));
        return false;
    }
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath() && !makeFolder(parent, why))
        return false;
    if (QDir().mkdir(path, kFolderPermissions) || QFileInfo(path).isDir())
        return true;
    *why = QStringLiteral("%1: папку не создать").arg(QDir::toNativeSeparators(path));
    return false;
}

struct Entry {
    platform::SharedBytes bytes;
    QString server;
    qint32 port;
    qint64 secs;
    int page;
};

} // namespace

class ChatLogWriter : public QThread {
public:
    ChatLogWriter(ChatLog *log, const QString &folder) : m_log(log), m_root(QDir::cleanPath(QDir(folder).absolutePath())) {}

    // False when the line would take the queue past its bound.
    bool enqueue(Entry &&e)
    {
        QMutexLocker lock(&m_mutex);
        const qint64 size = e.bytes.size();
        if (!m_queue.empty()
            && (m_queuedBytes + size > ChatLog::kMaxQueuedBytes || qint64(m_queue.size()) >= ChatLog::kMaxQueuedLines))
            return false;
        m_queuedBytes += size;
        m_queue.push_back(std::move(e));
        if (m_queue.size() == 1)
            m_wake.wakeOne();
        return true;
    }

    // Stops the log and reports why, once.
    void fail(const QString &message)
    {
        if (m_stopped.exchange(true))
            return;
        QMetaObject::invokeMethod(m_log, [log = m_log, message] { emit log->failed(message); }, Qt::QueuedConnection);
    }
    bool stopped() const { return m_stopped.load(); }
    qint64 done() const { return m_done.load(); }

    void finish()
    {
        {
            QMutexLocker lock(&m_mutex);
            m_quit = true;
            m_wake.wakeOne();
        }
        wait();
    }

protected:
    void run() override
    {
        // Behind the window and the socket when they want the same core: the queue waits instead.
        platform::lowerThisThreadPriority();
        QString why;
        if (!makeFolder(m_root, &why))
            fail(stopText(why));
        for (;;) {
            std::deque<Entry> batch;
            {
                QMutexLocker lock(&m_mutex);
                while (m_queue.empty() && !m_quit)
                    m_wake.wait(&m_mutex);
                if (m_queue.empty())
                    break;
                batch.swap(m_queue);
            }
            qint64 bytes = 0;
            for (const Entry &e : batch) {
                if (!m_stopped.load())
                    write(e);
                bytes += e.bytes.size();
            }
            {
                QMutexLocker lock(&m_mutex);
                m_queuedBytes -= bytes;
            }
            m_done.fetch_add(qint64(batch.size()));
        }
        m_files.clear();
    }

private:
    struct OpenFile {
        std::unique_ptr<QFile> file;
        QDate date;
    };

    void write(const Entry &e)
    {
        if (e.secs != m_lastSecs) {
            const QDateTime at = QDateTime::fromSecsSinceEpoch(e.secs);
            m_lastSecs = e.secs;
            m_lastDate = at.date();
            m_lastTime = at.time().toString(QStringLiteral("HH:mm:ss")).toLatin1();
        }
        QFile *file = fileFor(e);
        if (!file)
            return;
        // One buffer for every line, so a flood of big lines does not map and unmap memory for each.
        QByteArray &line = m_line;
        line.resize(0);
        line += m_lastTime;
        line += ' ';
        ChatLog::appendLogText(line, e.bytes.view());
        line += '\n';
        if (file->write(line) != line.size())
            fail(stopText(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file->fileName()), file->errorString())));
    }

    QFile *fileFor(const Entry &e)
    {
        const QString server = ChatLog::safeName(e.server) + QLatin1Char('_') + QString::number(quint32(e.port) & 0xFFFFu);
        const QString page = ChatLog::safeName(QString::fromUtf16(chat::kChannels[size_t(e.page)].caption));
        const QString folder = m_root + QLatin1Char('/') + server + QLatin1Char('/') + page;
        OpenFile &open = m_files[folder];
        if (open.file && open.date == m_lastDate)
            return open.file.get();
        open.file.reset(); // a new day: a new file
        QString why;
        if (!makeFolder(folder, &why)) {
            fail(stopText(why));
            return nullptr;
        }
        auto file = std::make_unique<QFile>(folder + QLatin1Char('/') + m_lastDate.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, kFilePermissions)) {
            fail(stopText(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file->fileName()), file->errorString())));
            return nullptr;
        }
        open.file = std::move(file);
        open.date = m_lastDate;
        return open.file.get();
    }

    ChatLog *const m_log;
    const QString m_root;

    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Entry> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_quit = false;

    std::atomic<bool> m_stopped {false};
    std::atomic<qint64> m_done {0};

    // The writer thread's own.
    std::map<QString, OpenFile> m_files;
    qint64 m_lastSecs = -1;
    QDate m_lastDate;
    QByteArray m_lastTime;
    QByteArray m_line;
};

ChatLog::ChatLog(const QString &folder, QObject *parent) : QObject(parent), m_writer(std::make_unique<ChatLogWriter>(this, folder))
{
    m_writer->setObjectName(QStringLiteral("chat log"));
    m_writer->start();
}

ChatLog::~ChatLog() { m_writer->finish(); }

void ChatLog::line(int page, const platform::SharedBytes &bytes, qint64 arrivedSecs, const QString &server, qint32 port)
{
    if (m_writer->stopped())
        return;
    if (!m_writer->enqueue({bytes, server, port, arrivedSecs, page})) {
        m_writer->fail(stopText(QStringLiteral("диск не успевает за чатом")));
        return;
    }
    ++m_queued;
}

qint64 ChatLog::linesDone() const { return m_writer->done(); }

bool ChatLog::stopped() const { return m_writer->stopped(); }

QString ChatLog::safeName(const QString &name)
{
    // Characters no system takes in a file name, or that would make it more than one name.
    static const QString kReserved = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(qMin<qsizetype>(name.size(), 100));
    for (const QChar c : name) {
        if (out.size() >= 100)
            break;
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control;
        out += control || kReserved.contains(c) ? QLatin1Char('_') : c;
    }
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("_"));
    // Windows drops trailing dots and spaces, and keeps a few names for devices.
    while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    static const QStringList kDevices = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                         "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
                                         "LPT8", "LPT9"};
    if (out.isEmpty() || kDevices.contains(out.section(QLatin1Char('.'), 0, 0), Qt::CaseInsensitive))
        out.prepend(QLatin1Char('_'));
    return out;
}

QByteArray ChatLog::logText(QByteArrayView bytes)
{
    QByteArray out;
    appendLogText(out, bytes);
    return out;
}

void ChatLog::appendLogText(QByteArray &out, QByteArrayView bytes)
{
    // What each byte becomes, made once from the code page's own table: its UTF-8, or an escape
    // for a control byte (and for 0x98, which the code page leaves unassigned).
    struct Table {
        char text[256][4] {};
        quint8 size[256] {};
        Table()
        {
            for (int b = 0; b < 256; ++b) {
                QByteArray t;
                if ((b < 0x20 && b != '\t') || b == 0x7F || b == 0x98)
                    t = b == '\r' ? QByteArray("\\r") : b == '\n' ? QByteArray("\\n") : "\\x" + QByteArray::number(b, 16).rightJustified(2, '0');
                else {
                    const char one = char(b);
                    t = platform::decode1251(QByteArrayView(&one, 1)).toUtf8();
                }
                Q_ASSERT(t.size() <= 4);
                memcpy(text[b], t.constData(), size_t(t.size()));
                size[b] = quint8(t.size());
            }
        }
    };
    static const Table table;
    const qsizetype start = out.size();
    out.resize(start + bytes.size() * 4);
    char *to = out.data() + start;
    for (const char c : bytes) {
        const uchar b = uchar(c);
        memcpy(to, table.text[b], 4);
        to += table.size[b];
    }
    out.resize(to - out.constData());
}
