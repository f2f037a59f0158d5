#include "chatlog.h"

#include "appendfile.h"
#include "channels.h"
#include "filelock.h"
#include "cp1251.h"
#include "threadpriority.h"

#include <QCryptographicHash>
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
#include <new>

namespace {

constexpr QFileDevice::Permissions kFolderPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString stopText(const QString &why)
{
    return QStringLiteral("Журнал не пишется (%1); дальше чат идёт без журнала").arg(why);
}

// How long closing waits for the log's thread to write what is queued: a disk that does not
// answer (a hung network share) never keeps the program from ending.
constexpr int kCloseWaitMs = 500;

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
    ChatLogWriter(ChatLog *log, const QString &folder, const ChatLog::Replay &replay)
        : m_log(log), m_root(QDir::cleanPath(QDir(folder).absolutePath())), m_replay(replay)
    {
    }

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
        post([message](ChatLog *log) { emit log->failed(message); });
    }
    bool stopped() const { return m_stopped.load(); }
    qint64 done() const { return m_done.load(); }

    // Writes what is queued, if the thread ends within kCloseWaitMs; else it is left to end on
    // its own and delete itself, writing nothing more and telling no one. False then.
    bool finish()
    {
        {
            QMutexLocker lock(&m_mutex);
            m_quit = true;
            m_wake.wakeOne();
        }
        m_quitting.store(true); // a read back under way stops
        if (wait(QDeadlineTimer(kCloseWaitMs)))
            return true;
        m_stopped.store(true);
        {
            QMutexLocker lock(&m_mutex);
            m_log = nullptr;
        }
        connect(this, &QThread::finished, this, &QObject::deleteLater);
        if (isFinished())
            deleteLater();
        return false;
    }

protected:
    void run() override
    {
        QString why;
        if (!makeFolder(m_root, &why)) {
            fail(stopText(why)); // and nothing to read back either
        } else {
            readBack(); // short and bounded, and the window shows it: at the usual priority
            // The server at start is the one told at start when another window writes its log.
            if (m_replay.port > 0 && !m_quitting.load())
                mayWriteTo(ChatLog::serverFolder(m_root, m_replay.server, m_replay.port));
        }
        // Behind the window and the socket when they want the same core: the queue waits instead.
        platform::lowerThisThreadPriority();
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
                if (!m_stopped.load()) {
                    try {
                        write(e);
                    } catch (const std::bad_alloc &) { // a huge line's text
                        fail(stopText(QStringLiteral("не хватает памяти")));
                    }
                }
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
    // Runs f(log) on the log's thread, unless the log has gone.
    template <typename F>
    void post(F &&f)
    {
        QMutexLocker lock(&m_mutex);
        if (m_log)
            QMetaObject::invokeMethod(m_log, [log = m_log, f = std::forward<F>(f)] { f(log); }, Qt::QueuedConnection);
    }

    void readBack()
    {
        if (m_replay.lines <= 0)
            return;
        bool reported = false;
        for (const chat::Channel &c : chat::kChannels) {
            LogTail tail = logtail::read(ChatLog::pageFolder(m_root, m_replay.server, m_replay.port, c.index), m_replay.lines,
                                         &m_quitting);
            if (!tail.error.isEmpty() && !reported) {
                reported = true;
                const QString message = QStringLiteral("Журнал не читается (%1); прежние строки не показаны").arg(tail.error);
                post([message](ChatLog *log) { emit log->readFailed(message); });
            }
            if (tail.lines.empty())
                continue;
            post([page = c.index, lines = std::move(tail.lines)](ChatLog *log) { emit log->earlierRead(page, lines); });
        }
    }

    // Whether this process may write under a server's folder: it holds the folder's lock, or
    // takes it now. Another program holding it is told once, and this one writes nothing there;
    // a lock that cannot be had stops the log as a file that cannot be written does.
    bool mayWriteTo(const QString &serverFolder)
    {
        auto known = m_locks.find(serverFolder);
        if (known != m_locks.end())
            return known->second != nullptr;
        QString why;
        if (!makeFolder(serverFolder, &why)) {
            fail(stopText(why));
            return false;
        }
        auto lock = std::make_unique<platform::FileLock>();
        const QString path = serverFolder + QStringLiteral("/tagchat.lock");
        switch (lock->lock(path, &why)) {
        case platform::FileLock::Result::Held:
            m_locks.emplace(serverFolder, std::move(lock));
            return true;
        case platform::FileLock::Result::InUse: {
            m_locks.emplace(serverFolder, nullptr);
            const QString message = QStringLiteral("Журнал в %1 уже пишет другое окно tagchat; это окно его не пишет, "
                                                   "чтобы строки не легли дважды")
                                        .arg(QDir::toNativeSeparators(serverFolder));
            post([message](ChatLog *log) { emit log->folderInUse(message); });
            return false;
        }
        case platform::FileLock::Result::Failed:
            break;
        }
        fail(stopText(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why)));
        return false;
    }

    struct OpenFile {
        std::unique_ptr<platform::AppendFile> file;
        QString path;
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
        OpenFile *file = fileFor(e);
        if (!file)
            return;
        // One buffer for every line, so a flood of big lines does not map and unmap memory for each.
        QByteArray &line = m_line;
        line.resize(0);
        line += m_lastTime;
        line += ' ';
        ChatLog::appendLogText(line, e.bytes.view());
        line += '\n';
        QString why;
        if (!file->file->appendWhole(line, &why))
            fail(stopText(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file->path), why)));
    }

    OpenFile *fileFor(const Entry &e)
    {
        // Lines come from one server, mostly to one page: the folder is made once for them.
        if (e.server != m_folderServer || e.port != m_folderPort || e.page != m_folderPage) {
            m_mayWrite = mayWriteTo(ChatLog::serverFolder(m_root, e.server, e.port));
            m_folder = ChatLog::pageFolder(m_root, e.server, e.port, e.page);
            m_folderServer = e.server, m_folderPort = e.port, m_folderPage = e.page;
        }
        if (!m_mayWrite)
            return nullptr;
        const QString &folder = m_folder;
        OpenFile &open = m_files[folder];
        if (open.file && open.date == m_lastDate)
            return &open;
        open.file.reset(); // a new day: a new file
        QString why;
        if (!makeFolder(folder, &why)) {
            fail(stopText(why));
            return nullptr;
        }
        auto file = std::make_unique<platform::AppendFile>();
        const QString path = folder + QLatin1Char('/') + m_lastDate.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
        if (!file->open(path, &why)) {
            fail(stopText(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why)));
            return nullptr;
        }
        open.file = std::move(file);
        open.path = path;
        open.date = m_lastDate;
        return &open;
    }

    ChatLog *m_log; // under m_mutex: gone when the thread was left to end on its own
    const QString m_root;
    const ChatLog::Replay m_replay;

    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Entry> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_quit = false;

    std::atomic<bool> m_stopped {false};
    std::atomic<bool> m_quitting {false};
    std::atomic<qint64> m_done {0};

    // The writer thread's own.
    std::map<QString, OpenFile> m_files;
    std::map<QString, std::unique_ptr<platform::FileLock>> m_locks; // none: another program writes there
    bool m_mayWrite = false;
    QString m_folderServer, m_folder;
    qint32 m_folderPort = -1;
    int m_folderPage = -1;
    qint64 m_lastSecs = -1;
    QDate m_lastDate;
    QByteArray m_lastTime;
    QByteArray m_line;
};

ChatLog::ChatLog(const QString &folder, QObject *parent) : ChatLog(folder, Replay {}, parent) {}

ChatLog::ChatLog(const QString &folder, const Replay &replay, QObject *parent)
    : QObject(parent), m_writer(std::make_unique<ChatLogWriter>(this, folder, replay))
{
    // A file past the process's size limit fails its write (EFBIG), which is reported, instead of
    // ending the program and the chat with it.
    platform::keepRunningPastFileSizeLimit();
    m_writer->setObjectName(QStringLiteral("chat log"));
    m_writer->start();
}

ChatLog::~ChatLog()
{
    if (!m_writer->finish())
        (void)m_writer.release(); // it deletes itself
}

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

QString ChatLog::serverFolder(const QString &folder, const QString &server, qint32 port)
{
    return folder + QLatin1Char('/') + safeName(server) + QLatin1Char('_') + QString::number(quint32(port) & 0xFFFFu);
}

QString ChatLog::pageFolder(const QString &folder, const QString &server, qint32 port, int page)
{
    return serverFolder(folder, server, port) + QLatin1Char('/') + safeName(QString::fromUtf16(chat::kChannels[size_t(page)].caption));
}

bool ChatLog::stopped() const { return m_writer->stopped(); }

namespace {

// Characters that never go into a folder's name as they are: what no system takes in a file name
// or that would make it more than one name, controls, the marks that turn text right to left (a
// name would show in another order than it has), and '~', which marks a changed name.
bool unsafe(QStringView name, qsizetype i)
{
    static const QString kReserved = QStringLiteral("/\\:*?\"<>|~");
    const char16_t c = name[i].unicode();
    if (c < 0x20 || c == 0x7F || QChar::category(c) == QChar::Other_Control || kReserved.contains(QChar(c)))
        return true;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C)
        return true;
    // Half of a pair: no file name can hold it.
    if (QChar::isHighSurrogate(c))
        return i + 1 >= name.size() || !QChar::isLowSurrogate(name[i + 1].unicode());
    if (QChar::isLowSurrogate(c))
        return i == 0 || !QChar::isHighSurrogate(name[i - 1].unicode());
    return false;
}

} // namespace

QString ChatLog::safeName(const QString &name)
{
    // A name that is safe as it is stays as it is. Any other keeps its length, each character that
    // cannot stay becoming '_', and gets after a '~' what was there, "<offset>-<hex code>" for
    // each, so that two names never meet in one folder: "a/b" is "a_b~1-2f", ".." is
    // "__~0-2e,1-2e", the empty name "_~".
    constexpr qsizetype kMaxBytes = 200; // in UTF-8, with room for "_<port>" in a name of 255
    std::vector<bool> changed(size_t(name.size()), false);
    auto dot = [&](qsizetype i) { return i >= 0 && i < name.size() && name[i] == QLatin1Char('.'); };
    for (qsizetype i = 0; i < name.size(); ++i)
        changed[size_t(i)] = unsafe(name, i) || (dot(i) && (dot(i - 1) || dot(i + 1))); // no "..", anywhere
    // Windows drops trailing dots and spaces ("." and ".." are such names), and keeps a few names
    // for devices.
    for (qsizetype i = name.size() - 1; i >= 0 && (name[i] == QLatin1Char('.') || name[i] == QLatin1Char(' ')); --i)
        changed[size_t(i)] = true;
    static const QStringList kDevices = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                         "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
                                         "LPT8", "LPT9"};
    const qsizetype stem = name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.'));
    if (stem > 0 && kDevices.contains(name.left(stem), Qt::CaseInsensitive))
        changed[size_t(stem - 1)] = true;

    QString out = name;
    QStringList changes;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (changed[size_t(i)]) {
            changes << QStringLiteral("%1-%2").arg(i).arg(name[i].unicode(), 0, 16);
            out[i] = QLatin1Char('_');
        }
    }
    if (!name.isEmpty() && changes.isEmpty() && name.toUtf8().size() <= kMaxBytes)
        return name;
    out = (name.isEmpty() ? QStringLiteral("_") : out) + QLatin1Char('~') + changes.join(QLatin1Char(','));
    if (out.toUtf8().size() <= kMaxBytes)
        return out;
    // Too long a name, or too much changed, for one folder's name: its start, and a fingerprint of
    // all of it (with no '-', so it never reads as a list of changes).
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(name.utf16()), name.size() * 2), QCryptographicHash::Sha256);
    const QString fingerprint = QLatin1Char('~') + QString::fromLatin1(digest.left(8).toHex());
    const QStringView readable = QStringView(out).left(out.indexOf(QLatin1Char('~')));
    qsizetype keep = 0;
    for (qsizetype bytes = 0; keep < readable.size();) {
        const char16_t c = readable[keep].unicode();
        const bool pair = QChar::isHighSurrogate(c); // whole: halves were changed above
        const qsizetype n = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + n + fingerprint.size() > kMaxBytes)
            break;
        bytes += n;
        keep += pair ? 2 : 1;
    }
    return readable.left(keep).toString() + fingerprint;
}

namespace {

// What each byte becomes, made once from the code page's own table: its UTF-8, or an escape for
// a backslash, a control byte and 0x98 (which the code page leaves unassigned). Back the other
// way, for every character written as itself, the byte it came from.
struct EscapeTable {
    char text[256][4] {};
    quint8 size[256] {};
    std::vector<qint16> byteOf = std::vector<qint16>(0x10000, -1);
    EscapeTable()
    {
        for (int b = 0; b < 256; ++b) {
            QByteArray t;
            if ((b < 0x20 && b != '\t') || b == 0x7F || b == 0x98 || b == '\\') {
                t = b == '\r' ? QByteArray("\\r") : b == '\n' ? QByteArray("\\n") : b == '\\' ? QByteArray("\\\\")
                    : "\\x" + QByteArray::number(b, 16).rightJustified(2, '0');
            } else {
                const char one = char(b);
                const QString c = platform::decode1251(QByteArrayView(&one, 1));
                t = c.toUtf8();
                Q_ASSERT(c.size() == 1);
                byteOf[c.at(0).unicode()] = qint16(b);
            }
            Q_ASSERT(t.size() <= 4);
            memcpy(text[b], t.constData(), size_t(t.size()));
            size[b] = quint8(t.size());
        }
    }
};

const EscapeTable &escapeTable()
{
    static const EscapeTable table;
    return table;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return u >= '0' && u <= '9' ? u - '0' : u >= 'a' && u <= 'f' ? u - 'a' + 10 : -1;
}

} // namespace

std::optional<QByteArray> ChatLog::readBack(QByteArrayView text)
{
    // Byte by byte, taking only what the writer itself writes: each character in its shortest
    // UTF-8 and only where it stands for itself, \x only for what has no shorter escape, no raw
    // control byte; anything else does not read back.
    const EscapeTable &table = escapeTable();
    const auto *in = reinterpret_cast<const uchar *>(text.data());
    const qsizetype n = text.size();
    QByteArray out(n, Qt::Uninitialized);
    char *to = out.data();
    for (qsizetype i = 0; i < n;) {
        const uchar c = in[i];
        char32_t code;
        if (c == '\\') {
            const uchar next = i + 1 < n ? in[i + 1] : 0;
            if (next == '\\' || next == 'r' || next == 'n') {
                *to++ = next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
                i += 2;
                continue;
            }
            if (next != 'x' || i + 3 >= n || hexDigit(QChar(in[i + 2])) < 0 || hexDigit(QChar(in[i + 3])) < 0)
                return std::nullopt;
            const int b = hexDigit(QChar(in[i + 2])) * 16 + hexDigit(QChar(in[i + 3]));
            if (table.size[b] != 4 || memcmp(table.text[b], in + i, 4) != 0)
                return std::nullopt;
            *to++ = char(b);
            i += 4;
            continue;
        }
        if (c < 0x80) {
            code = c;
            i += 1;
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
            code = char32_t(c & 0x1F) << 6 | (in[i + 1] & 0x3F);
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF && i + 2 < n && (in[i + 1] & 0xC0) == 0x80 && (in[i + 2] & 0xC0) == 0x80) {
            code = char32_t(c & 0x0F) << 12 | char32_t(in[i + 1] & 0x3F) << 6 | (in[i + 2] & 0x3F);
            if (code < 0x800)
                return std::nullopt; // not the shortest form
            i += 3;
        } else {
            return std::nullopt; // no character of the code page needs more
        }
        const qint16 b = table.byteOf[size_t(code)];
        if (b < 0)
            return std::nullopt;
        *to++ = char(b);
    }
    out.resize(to - out.constData());
    return out;
}

QByteArray ChatLog::asItStands(QByteArrayView text) { return platform::encode1251(QString::fromUtf8(text)); }

QByteArray ChatLog::logText(QByteArrayView bytes)
{
    QByteArray out;
    appendLogText(out, bytes);
    return out;
}

void ChatLog::appendLogText(QByteArray &out, QByteArrayView bytes)
{
    const EscapeTable &table = escapeTable();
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
