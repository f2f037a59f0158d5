// --log DIR: every line filed or echoed, in its page's file of the day, with its time, in UTF-8;
// names that cannot leave DIR; a log that cannot be written is reported once and the chat goes on.
#include "Unit1.h"
#include "activation.h"
#include "captionlog.h"
#include "chatlog.h"
#include "cp1251.h"
#include "findbar.h"
#include "linestore.h"
#include "messagelist.h"
#include "notifier.h"
#include "pagereading.h"
#include "composefield.h"
#include "logtail.h"
#include "memory.h"
#include "syscallstop.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <cstdio>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {
// A disk that fills up: a filesystem of a few KB of the test's own, mounted where only this
// process sees it (as root), made before any thread starts.
QString g_tinyDisk, g_whyNoTinyDisk;
// Set in a child of the test run under a file-size limit.
constexpr char kFileLimitVariable[] = "TAGCHAT_TEST_FILE_LIMIT";
// Set in a child that holds the log folder, as a first program does.
constexpr char kHoldLogVariable[] = "TAGCHAT_TEST_HOLD_LOG";
// Set in a child that is a program with its window and log, closed when told.
constexpr char kCloseRoleVariable[] = "TAGCHAT_TEST_CLOSE_ROLE";

QString systemText(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

void makeTinyDisk()
{
    if (::geteuid() != 0) {
        g_whyNoTinyDisk = QStringLiteral("needs root to mount a filesystem of its own");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_whyNoTinyDisk = QStringLiteral("no mount namespace of its own: %1").arg(systemText(errno));
        return;
    }
    QByteArray dir = qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp")).toLocal8Bit() + "/tagchat-full-disk-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        g_whyNoTinyDisk = QStringLiteral("mkdtemp: %1").arg(systemText(errno));
        return;
    }
    if (::mount("tagchat-test", dir.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0700") != 0) {
        g_whyNoTinyDisk = QStringLiteral("tmpfs: %1").arg(systemText(errno));
        ::rmdir(dir.constData());
        return;
    }
    g_tinyDisk = QString::fromLocal8Bit(dir);
}

void removeTinyDisk()
{
    if (g_tinyDisk.isEmpty())
        return;
    const QByteArray dir = g_tinyDisk.toLocal8Bit();
    ::umount2(dir.constData(), MNT_DETACH);
    ::rmdir(dir.constData());
}

QString today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }
QString pageFolder(int channel) { return QString::fromUtf16(chat::kChannels[size_t(channel)].caption); }

QStringList logFilesUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, {QStringLiteral("*.log")}, QDir::Files | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    return out;
}

QString timeOf(const TForm1::ChannelPage &c, int row)
{
    const LineStore &store = c.list->lineModel()->store();
    return QDateTime::fromSecsSinceEpoch(store.arrival(row)).toString(QStringLiteral("HH:mm:ss"));
}

// What the notifier was asked to show, without a desktop.
class CountingSink : public NotificationSink {
public:
    int shown = 0;
    void show(int, const QString &, const QString &, bool) override { ++shown; }
};

// Every file under root with its bytes.
std::map<QString, QByteArray> filesUnder(const QString &root)
{
    std::map<QString, QByteArray> out;
    for (const QString &path : logFilesUnder(root)) {
        QFile in(root + '/' + path);
        out[path] = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(unreadable)");
    }
    return out;
}

struct StoredLine {
    QByteArray bytes;
    qint64 secs;
    bool operator==(const StoredLine &o) const { return bytes == o.bytes && secs == o.secs; }
};
QList<StoredLine> storedLines(const MessageList *list, int from, int to)
{
    QList<StoredLine> out;
    const LineStore &store = list->lineModel()->store();
    for (int row = from; row < to; ++row)
        out.append({store.line(row).toByteArray(), store.arrival(row)});
    return out;
}
char *toString(const StoredLine &l) { return QTest::toString(l.bytes.toHex(' ') + " @" + QByteArray::number(l.secs)); }

// A window as main() makes it: the fields as the command line fills them, then the log.
void startWithLog(TForm1 &form, const QString &root, const QString &port, int replay = TForm1::kDefaultReplayLines)
{
    form.Edit1->setText(QStringLiteral("127.0.0.1"));
    form.Edit2->setText(port);
    form.enableLog(root, replay);
}

// Which of two pen colours a row of a list was painted in (the rows' text without smoothing).
enum class Ink { None, Earlier, Now, Both };
Ink inkOf(MessageList *list, int row, QColor earlier, QColor now)
{
    const QImage image = list->viewport()->grab().toImage();
    const QRect rect = list->visualRect(list->lineModel()->index(row)).intersected(image.rect());
    bool sawEarlier = false, sawNow = false;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            sawEarlier |= c == earlier;
            sawNow |= c == now;
        }
    return sawEarlier && sawNow ? Ink::Both : sawEarlier ? Ink::Earlier : sawNow ? Ink::Now : Ink::None;
}

// Lines written as an earlier run wrote them, one per second from 10:00:00 on that day.
void writeEarlierRun(const QString &root, const QString &server, qint32 port, int page, const QList<QByteArray> &lines,
                     QDate day = QDate::currentDate())
{
    ChatLog log(root);
    const qint64 start = QDateTime(day, QTime(10, 0)).toSecsSinceEpoch();
    for (int i = 0; i < lines.size(); ++i)
        log.line(page, platform::SharedBytes(lines[i]), start + i, server, port);
    // Written before the log goes (closing waits only so long for a disk).
    QTest::qWaitFor([&] { return log.linesDone() == lines.size(); }, 120000);
}

// This test started again as a child in a role (the variable names it), until it says `word`:
// what it said.
// This test program, to start again as a child in a role of its own. The toolkit's answer can be
// empty where the kernel's link still names the program.
QString selfProgram()
{
    const QString self = QCoreApplication::applicationFilePath();
    return self.isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget() : self;
}

QByteArray startRole(QProcess &child, const char *variable, const QString &value, const QByteArray &word)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), value);
    // A log's thread given up at close is left to end by itself, so what it holds is never freed:
    // under the sanitizers that is no finding of the child's.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(selfProgram(), {QStringLiteral("-silent")});
    QByteArray said;
    if (!child.waitForStarted(120000))
        return child.errorString().toLocal8Bit();
    while (!said.contains(word) && child.waitForReadyRead(60000))
        said += child.readAllStandardOutput();
    return said;
}

int mode(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 07777);
}
} // namespace

class TestChatLog : public QObject {
    Q_OBJECT
private slots:
    void filesEveryLineShown()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("logs/chat")); // made by the log, 0700 each
        WindowFixture f;
        f.form.enableLog(root);
        QVERIFY(f.connect());
        f.server->send(platform::encode1251(u"#chat2Привет, штаб\r\n"));
        QTRY_COMPARE(f.channel(1).list->count(), 1);
        f.server->send(platform::encode1251(u"#chat2второе\tс табом"));
        QTRY_COMPARE(f.channel(1).list->count(), 2);
        f.server->send(QByteArray("?????\x01" "a\0b\x98", 10)); // no tag: page 1; a NUL and an unassigned byte
        QTRY_COMPARE(f.channel(0).list->count(), 1);
        f.channel(2).compose->setText(QStringLiteral("Ответ «ок»"));
        QTest::mouseClick(f.channel(2).send, Qt::LeftButton);
        QTest::mouseClick(f.channel(2).send, Qt::LeftButton); // an empty echo is a line too
        QCOMPARE(f.channel(2).list->count(), 2);
        QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(5));

        const QString server = QStringLiteral("127.0.0.1_") + f.server->portText();
        auto file = [&](int channel) { return server + '/' + pageFolder(channel) + '/' + today() + ".log"; };
        QStringList files = logFilesUnder(root);
        files.sort();
        QStringList expected{file(0), file(1), file(2)};
        expected.sort();
        QCOMPARE(files, expected);

        auto content = [&](int channel) {
            QFile in(root + '/' + file(channel));
            return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
        };
        QCOMPARE(content(1), timeOf(f.channel(1), 0) + " Привет, штаб\\r\\n\n" + timeOf(f.channel(1), 1) + " второе\tс табом\n");
        QCOMPARE(content(0), timeOf(f.channel(0), 0) + " a\\x00b\\x98\n");
        QCOMPARE(content(2), timeOf(f.channel(2), 0) + " Я>Ответ «ок»\n" + timeOf(f.channel(2), 1) + " Я>\n");

        for (const QString &folder : {tmp.filePath("logs"), root, root + '/' + server, root + '/' + server + '/' + pageFolder(1)})
            QCOMPARE(mode(folder), 0700);
        for (int c = 0; c < 3; ++c)
            QCOMPARE(mode(root + '/' + file(c)), 0600);
        QCOMPARE(f.dialogs.boxTexts(), QStringList{});
    }

    // The server's name (as typed in the field) can hold anything; the files stay inside DIR.
    void namesStayInside_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("climbing out") << QStringLiteral("../../x");
        QTest::newRow("just dots") << QStringLiteral("..");
        QTest::newRow("separators") << QStringLiteral("a/b\\c:d");
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd");
        QTest::newRow("control bytes") << QStringLiteral("x\x01\ny\x7F/..");
        QTest::newRow("empty") << QString();
        QTest::newRow("a device name") << QStringLiteral("con");
    }
    void namesStayInside()
    {
        QFETCH(QString, server);
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("log"));
        {
            ChatLog log(root);
            log.line(1, platform::SharedBytes(QByteArray("hello")), QDateTime::currentSecsSinceEpoch(), server, 777);
            QTRY_COMPARE(log.linesDone(), qint64(1));
            QVERIFY(!log.stopped());
        }
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("log")});
        const QStringList files = logFilesUnder(root);
        QCOMPARE(files.size(), 1);
        const QStringList parts = files.first().split('/');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts.at(1), pageFolder(1));
        const QString folder = parts.at(0);
        QVERIFY2(folder.endsWith(QLatin1String("_777")), qPrintable(folder));
        QVERIFY2(!folder.contains(QLatin1String("..")) && !folder.contains('\\') && !folder.contains(':'), qPrintable(folder));
        QVERIFY2(!folder.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]"))), qPrintable(folder));
        QVERIFY2(!folder.startsWith(QLatin1String("con"), Qt::CaseInsensitive), qPrintable(folder));
    }

    // What a name becomes as a folder: a safe name as it is, any other with what was changed
    // after a '~'.
    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::newRow("an address") << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("a host name") << "chat.example.org" << "chat.example.org";
        QTest::newRow("an underscore") << "my_host" << "my_host";
        for (const chat::Channel &c : chat::kChannels)
            QTest::newRow(qPrintable(QStringLiteral("page %1").arg(c.index + 1))) << pageFolder(c.index) << pageFolder(c.index);
        QTest::newRow("..") << ".." << "__~0-2e,1-2e";
        QTest::newRow("...") << "..." << "___~0-2e,1-2e,2-2e";
        QTest::newRow(". .") << ". ." << "___~0-2e,1-20,2-2e";
        QTest::newRow(".") << "." << "_~0-2e";
        QTest::newRow("empty") << "" << "_~";
        QTest::newRow("a separator") << "a/b" << "a_b~1-2f";
        QTest::newRow("a device") << "con" << "co_~2-6e";
        QTest::newRow("the marker itself") << "~x" << "_x~0-7e";
        QTest::newRow("right-to-left override") << QString::fromUtf16(u"gpj.\u202Eexe") << "gpj._exe~4-202e";
        QTest::newRow("isolates") << QString::fromUtf16(u"\u2066x\u2067y\u2068z\u2069") << "_x_y_z_~0-2066,2-2067,4-2068,6-2069";
        QTest::newRow("embeddings and marks") << QString::fromUtf16(u"\u202Aa\u202Bb\u202Cc\u202Dd\u200Ee\u200Ff\u061Cg")
                                              << "_a_b_c_d_e_f_g~0-202a,2-202b,4-202c,6-202d,8-200e,10-200f,12-61c";
        QTest::newRow("half of a pair") << QString(QChar(0xD83D)) + "x" << "_x~0-d83d";
    }
    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QCOMPARE(ChatLog::safeName(name), folder);
    }

    // Distinct names stay distinct folders, each one safe name: every name of up to four of the
    // characters the rule has to do with, and long names that differ only at their end.
    void safeNamesAreDistinct()
    {
        const QString alphabet = QString::fromUtf16(u". _/~a\u202E");
        QStringList names {QString()};
        for (qsizetype from = 0, length = 1; length <= 4; ++length) {
            const qsizetype to = names.size();
            for (qsizetype i = from; i < to; ++i)
                for (const QChar c : alphabet)
                    names << names[i] + c;
            from = to;
        }
        for (const QString &stem : {QString(300, QChar(u'ж')), QString(300, QChar(u'/'))})
            names << stem + 'a' << stem + 'b';
        std::set<QString> folders;
        static const QRegularExpression unsafe(QString::fromUtf16(u"[/\\\\:*?\"<>|\\x00-\\x1f\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]"));
        for (const QString &name : names) {
            const QString folder = ChatLog::safeName(name);
            QVERIFY2(folders.insert(folder).second, qPrintable(QStringLiteral("\"%1\" meets another name in \"%2\"").arg(name, folder)));
            QVERIFY2(!folder.isEmpty() && folder != "." && folder != ".." && !folder.contains(unsafe)
                         && !folder.endsWith('.') && !folder.endsWith(' ') && folder.toUtf8().size() <= 200,
                     qPrintable(folder));
        }
    }

    // A disk that fills up, or a file-size limit reached, in the middle of a line: the box says
    // why in the system's words, and the file ends in the last whole line.
    void aFullDiskIsReportedWithTheSystemsReason_data()
    {
        QTest::addColumn<bool>("tinyDisk"); // else a file-size limit
        QTest::newRow("a full filesystem") << true;
        QTest::newRow("a file-size limit") << false;
    }
    void aFullDiskIsReportedWithTheSystemsReason()
    {
        QFETCH(bool, tinyDisk);
        QTemporaryDir tmp;
        QString root;
        int number;
        if (tinyDisk) {
            if (g_tinyDisk.isEmpty())
                QSKIP(qPrintable(g_whyNoTinyDisk));
            root = g_tinyDisk + QStringLiteral("/log");
            number = ENOSPC;
        } else if (!qEnvironmentVariableIsSet(kFileLimitVariable)) {
            // The limit holds for a whole process: this row again, in a child of its own.
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kFileLimitVariable), QStringLiteral("10000"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(selfProgram(),
                        {QStringLiteral("aFullDiskIsReportedWithTheSystemsReason:a file-size limit")});
            if (!child.waitForStarted(120000))
                QSKIP(qPrintable(QStringLiteral("cannot start a child of the test here: %1").arg(child.errorString())));
            QVERIFY2(child.waitForFinished(120000), qPrintable(child.errorString()));
            const QByteArray output = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
            QVERIFY2(output.contains("PASS   : TestChatLog::aFullDiskIsReportedWithTheSystemsReason(a file-size limit)"),
                     output.constData());
            return;
        } else {
            root = tmp.filePath(QStringLiteral("log"));
            number = EFBIG;
        }
        WindowFixture f;
        f.form.enableLog(root);
        QVERIFY(f.connect());
        const QByteArray body(1000, 'x');
        int sent = 0;
        while (!f.form.chatLog()->stopped() && sent < 100) {
            f.server->send("#chat2line " + QByteArray::number(sent) + ' ' + body);
            ++sent;
            QTRY_COMPARE(f.channel(1).list->count(), sent);
            QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(sent));
        }
        QVERIFY(f.form.chatLog()->stopped());
        const QString file = root + QStringLiteral("/127.0.0.1_") + f.server->portText() + '/' + pageFolder(1) + '/' + today() + ".log";
        QTRY_COMPARE(f.dialogs.boxTexts(),
                     QStringList {QStringLiteral("Журнал не пишется (%1: %2); дальше чат идёт без журнала.")
                                      .arg(QDir::toNativeSeparators(file), systemText(number))});
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray content = in.readAll();
        QVERIFY(content.endsWith('\n'));
        const QList<QByteArray> lines = content.chopped(1).split('\n');
        QCOMPARE(lines.size(), sent - 1); // all but the one that did not fit
        static const QRegularExpression whole(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d line (\\d+) x{1000}$"));
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch m = whole.match(QString::fromUtf8(lines[i]));
            QVERIFY2(m.hasMatch() && m.captured(1).toInt() == i, lines[i].left(40).constData());
        }
    }

    // A line after midnight goes to the next day's file; an existing file is appended to.
    void aNewDayANewFile()
    {
        QTemporaryDir tmp;
        const QDateTime midnight(QDate(2030, 3, 9), QTime(0, 0));
        const QString folder = tmp.path() + QStringLiteral("/10.0.0.1_777/") + pageFolder(2) + '/';
        for (int run = 1; run <= 2; ++run) {
            ChatLog log(tmp.path());
            log.line(2, platform::SharedBytes(QByteArray("late")), midnight.toSecsSinceEpoch() - 1, "10.0.0.1", 777);
            log.line(2, platform::SharedBytes(QByteArray("early")), midnight.toSecsSinceEpoch() + 1, "10.0.0.1", 65536 + 777);
            QTRY_COMPARE(log.linesDone(), qint64(2));
        }
        auto content = [&](const char *day) {
            QFile in(folder + day + ".log");
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(none)");
        };
        QCOMPARE(content("2030-03-08"), QByteArray("23:59:59 late\n23:59:59 late\n"));
        QCOMPARE(content("2030-03-09"), QByteArray("00:00:01 early\n00:00:01 early\n"));
    }

    // Tests run as root, where permission bits stop nothing: the log is kept from writing by a
    // file where a folder must be, or by a place where no folder can be made.
    void notWritableIsReportedOnce_data()
    {
        QTest::addColumn<QString>("blocker"); // a file made where the log wants a folder, under DIR
        QTest::addColumn<QString>("dir");
        QTest::newRow("DIR is a file") << QString() << QStringLiteral("file");
        QTest::newRow("a file where the server's folder goes") << QStringLiteral("127.0.0.1_%1") << QString();
        QTest::newRow("under /proc") << QString() << QStringLiteral("/proc/self/tagchat-log");
    }
    void notWritableIsReportedOnce()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, dir);
        QTemporaryDir tmp;
        WindowFixture f;
        QString root = dir.startsWith('/') ? dir : tmp.filePath(dir.isEmpty() ? QStringLiteral("log") : dir);
        if (dir == QLatin1String("file"))
            QVERIFY(QFile(root).open(QIODevice::WriteOnly));
        if (!blocker.isEmpty()) {
            QVERIFY(QDir().mkpath(root));
            QVERIFY(QFile(root + '/' + blocker.arg(f.server->port())).open(QIODevice::WriteOnly));
        }
        f.form.enableLog(root);
        QVERIFY(f.connect());
        for (int i = 0; i < 3; ++i) {
            f.server->send("#chat2line " + QByteArray::number(i));
            QTRY_COMPARE(f.channel(1).list->count(), i + 1);
        }
        QTRY_COMPARE(f.dialogs.boxes.size(), 1);
        QVERIFY2(f.dialogs.boxes.first().text.startsWith(QStringLiteral("Журнал не пишется (")), qPrintable(f.dialogs.boxTexts().join('|')));
        QVERIFY(f.form.chatLog()->stopped());
        // The chat goes on, without the log and without another box.
        f.channel(1).compose->setText(QStringLiteral("дальше"));
        QTest::mouseClick(f.channel(1).send, Qt::LeftButton);
        QVERIFY(f.server->waitForReceived(platform::encode1251(u"#chat2дальше")));
        f.server->send("#chat2more");
        QTRY_COMPARE(f.channel(1).list->count(), 5);
        QTest::qWait(50);
        QCOMPARE(f.dialogs.boxes.size(), 1);
        QCOMPARE(logFilesUnder(root.startsWith(tmp.path()) ? tmp.path() : root), QStringList{});
    }

    // Closed and started again with the same --log: each page shows what it showed, byte for
    // byte and in order, as earlier lines: grey, dated, above one separator; nothing alerts,
    // notifies, marks or counts them, and nothing is written again.
    void aRestartShowsWhatWasSaid()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("log"));
        LocalServer server;
        Dialogs dialogs;
        // Bytes the log has to escape, its escapes' own characters among them.
        const QByteArray tricky("a\\nb\nc\\\\d\\x41\x01\x98\r", 16);
        QList<StoredLine> page1, page2;
        {
            TForm1 form;
            startWithLog(form, root, server.portText());
            form.show();
            QVERIFY(connectWindow(form, server, dialogs));
            server.send(platform::encode1251(u"#chat2первая"));
            QTRY_COMPARE(form.channels()[1].list->count(), 1);
            server.send("#chat2" + tricky);
            QTRY_COMPARE(form.channels()[1].list->count(), 2);
            server.send(platform::encode1251(u"#chat1на первой странице"));
            QTRY_COMPARE(form.channels()[0].list->count(), 1);
            form.channels()[1].compose->setText(QStringLiteral("ответ \\n ок"));
            QTest::mouseClick(form.channels()[1].send, Qt::LeftButton);
            QCOMPARE(form.channels()[1].list->count(), 3);
            QTRY_COMPARE(form.chatLog()->linesDone(), qint64(4));
            page1 = storedLines(form.channels()[0].list, 0, 1);
            page2 = storedLines(form.channels()[1].list, 0, 3);
        }
        QCOMPARE(page2.last().bytes, platform::encode1251(u"Я>ответ \\n ок"));
        const std::map<QString, QByteArray> before = filesUnder(root);
        QCOMPARE(before.size(), size_t(2));

        Elsewhere elsewhere; // a notification would show: the window is not the active one
        TForm1 form;
        auto *sink = new CountingSink;
        form.notifier()->setSink(std::unique_ptr<NotificationSink>(sink));
        form.notifier()->setEnabled(true);
        CaptionLog captions(&form);
        MessageList *list = form.channels()[1].list;
        QPalette palette = list->palette();
        const QColor grey(200, 0, 0), black(0, 0, 200); // told apart pixel by pixel
        palette.setColor(QPalette::Disabled, QPalette::Text, grey);
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
            palette.setColor(g, QPalette::Text, black);
        list->setPalette(palette);
        QFont font = list->font();
        font.setStyleStrategy(QFont::NoAntialias);
        list->setFont(font);
        startWithLog(form, root, server.portText());
        form.show();
        QVERIFY(elsewhere.activate());

        QTRY_COMPARE(list->count(), 4);
        QTRY_COMPARE(form.channels()[0].list->count(), 2);
        QCOMPARE(form.channels()[2].list->count(), 0);
        QCOMPARE(storedLines(list, 0, 3), page2);
        QCOMPARE(storedLines(form.channels()[0].list, 0, 1), page1);
        const LineModel *model = list->lineModel();
        QCOMPARE(model->earlierRows(), 4);
        QVERIFY(model->isSeparator(3));
        QCOMPARE(list->lineText(1), platform::decode1251(tricky));
        QCOMPARE(model->index(3).data().toString(), QStringLiteral("— раньше —"));
        QVERIFY(model->index(0).data(Qt::ToolTipRole).toString().contains(QDateTime::fromSecsSinceEpoch(page2[0].secs).toString("dd.MM.yyyy HH:mm:ss")));
        QVERIFY(!model->index(3).data(Qt::ToolTipRole).isValid());
        for (int row = 0; row < 4; ++row)
            QCOMPARE(inkOf(list, row, grey, black), Ink::Earlier);

        // Nothing of this run's: no alert, no notification, no mark, no count, no cue, no marker.
        QCOMPARE(form.windowTitle(), kIdle);
        QVERIFY(!captions.captions().contains(kAlert));
        QCOMPARE(sink->shown, 0);
        for (int page = 0; page < 3; ++page) {
            QCOMPARE(form.reading()->unread(page), 0);
            QVERIFY(!form.reading()->marked(page));
            QCOMPARE(form.channels()[page].list->unseenBelow(), 0);
            QCOMPARE(form.channels()[page].list->readMarkerRow(), -1);
        }
        QCOMPARE(form.chatLog()->linesQueued(), qint64(0));

        // This run's first line: below them, black, and it alone is logged, alerts and notifies.
        QVERIFY(connectWindow(form, server, dialogs));
        QVERIFY(elsewhere.activate()); // connecting brought the window to the front
        server.send("#chat2new");
        QTRY_COMPARE(list->count(), 5);
        QCOMPARE(list->lineText(4), QStringLiteral("new"));
        QTRY_COMPARE(form.chatLog()->linesDone(), qint64(1));
        QCOMPARE(form.chatLog()->linesQueued(), qint64(1));
        QTRY_COMPARE(sink->shown, 1);
        QVERIFY(captions.captions().contains(kAlert));
        QTRY_COMPARE(inkOf(list, 4, grey, black), Ink::Now);
        std::map<QString, QByteArray> after = filesUnder(root);
        const QString todaysFile = QStringLiteral("127.0.0.1_") + server.portText() + '/' + pageFolder(1) + '/' + today() + ".log";
        QVERIFY(after[todaysFile].startsWith(before.at(todaysFile)));
        QCOMPARE(after[todaysFile].mid(before.at(todaysFile).size()), timeOf(form.channels()[1], 4).toLatin1() + " new\n");
        after.erase(todaysFile);
        std::map<QString, QByteArray> rest = before;
        rest.erase(todaysFile);
        QCOMPARE(after, rest);

        // Copied, found and read out like any line; the separator is none of these.
        list->selectAll();
        list->copySelection();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringList({QStringLiteral("первая"), platform::decode1251(tricky), QStringLiteral("Я>ответ \\n ок"), "new"}).join('\n'));
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(list);
        QVERIFY(a && a->childCount() >= 4);
        QCOMPARE(a->child(0)->text(QAccessible::Name), QStringLiteral("первая"));
        QCOMPARE(a->child(2)->text(QAccessible::Name), QStringLiteral("Я>ответ \\n ок"));
        QVERIFY(activate(&form));
        QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = form.findBar(1);
        QVERIFY(bar);
        for (const auto &[query, row] : {std::pair{QStringLiteral("ПЕРВАЯ"), 0}, {QStringLiteral("раньше"), -1}, {QStringLiteral("\\n ок"), 2}}) {
            bar->queryField()->setText(query);
            QSignalSpy done(bar, &FindBar::searchFinished);
            QTest::keyClick(bar->queryField(), Qt::Key_Return);
            QVERIFY(done.wait(5000) || !done.isEmpty());
            QCOMPARE(done.first().at(0).toInt(), row);
        }
    }

    // --replay N: each page's last N lines; 0: none at all.
    void replayTakesTheLastLines_data()
    {
        QTest::addColumn<int>("replay");
        QTest::addColumn<int>("shown"); // earlier lines, the separator not counted
        QTest::newRow("--replay 0") << 0 << 0;
        QTest::newRow("--replay 5") << 5 << 5;
        QTest::newRow("the default, more than there are") << TForm1::kDefaultReplayLines << 8;
    }
    void replayTakesTheLastLines()
    {
        QFETCH(int, replay);
        QFETCH(int, shown);
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("log"));
        WindowFixture f;
        QList<QByteArray> lines;
        for (int i = 0; i < 8; ++i)
            lines << "line " + QByteArray::number(i);
        const QDate yesterday = QDate::currentDate().addDays(-1);
        writeEarlierRun(root, QStringLiteral("127.0.0.1"), f.server->port(), 2, lines, yesterday);
        const std::map<QString, QByteArray> before = filesUnder(root);
        startWithLog(f.form, root, f.server->portText(), replay);
        QVERIFY(f.connect());
        // The log reads back before it writes: once this run's line is written, what was read
        // back has been handed over.
        f.server->send("#chat3now");
        QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(1));
        QCoreApplication::sendPostedEvents();
        QTRY_COMPARE(f.channel(2).list->lineText(f.channel(2).list->count() - 1), QStringLiteral("now"));
        const MessageList *list = f.channel(2).list;
        QCOMPARE(list->count(), shown + (shown > 0 ? 1 : 0) + 1);
        for (int i = 0; i < shown; ++i)
            QCOMPARE(list->lineText(i), QString::fromLatin1(lines[8 - shown + i]));
        QCOMPARE(list->lineModel()->earlierRows(), shown > 0 ? shown + 1 : 0);
        // Not written again: yesterday's file as it was, and today's holds this run's line alone.
        const QString folder = QStringLiteral("127.0.0.1_") + f.server->portText() + '/' + pageFolder(2) + '/';
        std::map<QString, QByteArray> expected = before;
        expected[folder + today() + ".log"] = timeOf(f.channel(2), list->count() - 1).toLatin1() + " now\n";
        QCOMPARE(filesUnder(root), expected);
        QCOMPARE(before.count(folder + yesterday.toString(QStringLiteral("yyyy-MM-dd")) + ".log"), size_t(1));
    }

    // The history of the server in the fields at start, from the folder its lines would go to;
    // nothing of another port's or another name's.
    void anotherServerShowsItsOwn_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("page1");
        QTest::addColumn<QString>("page2");
        QTest::newRow("127.0.0.1:1002") << "127.0.0.1" << "1002" << "port 1002" << "port 1002 as typed past 16 bits";
        QTest::newRow("the port in hexadecimal") << "127.0.0.1" << "$3EA" << "port 1002" << "port 1002 as typed past 16 bits";
        QTest::newRow("another port") << "127.0.0.1" << "1001" << "port 1001" << "";
        QTest::newRow("another name for it") << "localhost" << "1002" << "localhost" << "";
    }
    void anotherServerShowsItsOwn()
    {
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, page1);
        QFETCH(QString, page2);
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("log"));
        writeEarlierRun(root, QStringLiteral("127.0.0.1"), 1001, 0, {"port 1001"});
        writeEarlierRun(root, QStringLiteral("127.0.0.1"), 1002, 0, {"port 1002"});
        writeEarlierRun(root, QStringLiteral("localhost"), 1002, 0, {"localhost"});
        writeEarlierRun(root, QStringLiteral("127.0.0.1"), 1002 + 65536, 1, {"port 1002 as typed past 16 bits"});
        WindowFixture f;
        f.form.Edit1->setText(address);
        f.form.Edit2->setText(port);
        f.form.enableLog(root);
        QTRY_COMPARE(f.channel(0).list->count(), 2);
        QCOMPARE(f.channel(0).list->lineText(0), page1);
        if (!page2.isEmpty()) {
            QTRY_COMPARE(f.channel(1).list->count(), 2);
            QCOMPARE(f.channel(1).list->lineText(0), page2);
        }
        // Once this run's first line is logged, all that was read back has been handed over.
        QVERIFY(f.connect());
        f.server->send("#chat3now");
        QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(1));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f.channel(1).list->count(), page2.isEmpty() ? 0 : 2);
        QCOMPARE(f.channel(2).list->count(), 1);
        QCOMPARE(f.dialogs.boxTexts(), QStringList{});
    }

    // A log that cannot be read back: one box with where and why, and the log goes on writing.
    // Permission bits stop no root; the other rows fail for anyone.
    void anUnreadableLogIsReportedOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a page's folder without permission to read") << "mode";
        QTest::newRow("a day's file that is a folder") << "folder";
        QTest::newRow("a page's folder that is a file") << "file";
    }
    void anUnreadableLogIsReportedOnce()
    {
        QFETCH(QString, how);
        if (how == QLatin1String("mode") && ::geteuid() == 0) {
            // Permission bits do not stop root: this row again, in a child that is not root.
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("running as root, whom permission bits do not stop, and no setpriv to run this row as another user");
            QTemporaryDir home;
            QVERIFY(QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7777)));
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char *name : {"TMPDIR", "HOME"})
                env.insert(QString::fromLatin1(name), home.path());
            env.remove(QStringLiteral("XDG_RUNTIME_DIR")); // one of its own
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                                  selfProgram(),
                                  QStringLiteral("anUnreadableLogIsReportedOnce:a page's folder without permission to read")});
            QVERIFY2(child.waitForStarted(120000), qPrintable(child.errorString()));
            QVERIFY2(child.waitForFinished(120000), qPrintable(child.errorString()));
            const QByteArray output = child.readAll();
            if (!output.contains("Start testing of TestChatLog")) // setpriv itself could not (no such user here, no access to the test)
                QSKIP(qPrintable("running as root, and the test cannot run as another user here: " + output.trimmed()));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
            QVERIFY2(output.contains("PASS   : TestChatLog::anUnreadableLogIsReportedOnce(a page's folder without permission to read)"),
                     output.constData());
            return;
        }
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("log"));
        WindowFixture f;
        writeEarlierRun(root, QStringLiteral("127.0.0.1"), f.server->port(), 2, {"earlier on page 3"});
        const QString server = root + QStringLiteral("/127.0.0.1_") + f.server->portText();
        const QString folder = server + '/' + pageFolder(1);
        QString expected;
        if (how == QLatin1String("mode")) {
            writeEarlierRun(root, QStringLiteral("127.0.0.1"), f.server->port(), 1, {"earlier on page 2"});
            QVERIFY(QFile::setPermissions(folder, QFile::WriteOwner | QFile::ExeOwner));
            expected = QDir::toNativeSeparators(folder) + ": " + systemText(EACCES);
        } else if (how == QLatin1String("folder")) {
            // Today's, read first: nothing of the day before is shown.
            writeEarlierRun(root, QStringLiteral("127.0.0.1"), f.server->port(), 1, {"earlier on page 2"},
                            QDate::currentDate().addDays(-1));
            QVERIFY(QDir().mkpath(folder + '/' + today() + ".log"));
            expected = QDir::toNativeSeparators(folder + '/' + today() + ".log") + ": " + systemText(EISDIR);
        } else {
            QVERIFY(QFile(folder).open(QIODevice::WriteOnly));
            expected = QDir::toNativeSeparators(folder) + ": " + systemText(ENOTDIR);
        }
        startWithLog(f.form, root, f.server->portText());
        QTRY_COMPARE(f.dialogs.boxTexts(), QStringList{QStringLiteral("Журнал не читается (%1); прежние строки не показаны.").arg(expected)});
        QTRY_COMPARE(f.channel(2).list->count(), 2); // the other pages read back as ever
        QCOMPARE(f.channel(1).list->count(), 0);
        // The chat goes on, and so does the log.
        QVERIFY(f.connect());
        const int page = how == QLatin1String("mode") ? 1 : 2; // a page whose today's file can be written
        f.server->send("#chat" + QByteArray::number(page + 1) + "this run");
        QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(1));
        QVERIFY(!f.form.chatLog()->stopped());
        QCOMPARE(f.dialogs.boxes.size(), 1);
        if (how == QLatin1String("mode"))
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile in(server + '/' + pageFolder(page) + '/' + today() + ".log");
        QVERIFY(in.open(QIODevice::ReadOnly));
        QVERIFY(in.readAll().endsWith(" this run\n"));
    }

    // A disk that takes nothing (the log's thread held in its write, as a hung share holds it):
    // the window never waits for it, what waits is bounded, and the stop is reported once.
    void aStuckDiskStopsTheLogNotTheWindow()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("log"));
        const QString file = root + QStringLiteral("/127.0.0.1_1/") + pageFolder(0) + '/' + today() + ".log";
        std::optional<ChatLog> log(std::in_place, root);
        QSignalSpy failed(&*log, &ChatLog::failed);
        pid_t thread = 0;
        QTRY_VERIFY((thread = threadNamed("chat log")) != 0);
        SyscallStop disk(thread, SYS_write);
        if (!disk.tracing())
            QSKIP(disk.whyNot().constData());
        const platform::SharedBytes mb(QByteArray(1 << 20, 'x'));
        auto oneLine = [&] { log->line(0, mb, QDateTime::currentSecsSinceEpoch(), QStringLiteral("127.0.0.1"), 1); };
        oneLine();
        QTRY_VERIFY(disk.reached()); // the writer is inside that line's write
        const qint64 lines = ChatLog::kMaxQueuedBytes / mb.size() + 8;
        for (qint64 i = 1; i < lines; ++i)
            oneLine();
        QVERIFY(log->stopped());
        QCOMPARE(log->linesQueued(), ChatLog::kMaxQueuedBytes / mb.size()); // the one being written counts
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("Журнал не пишется (")));

        // Now the disk answers: the writer ends the line it was at, gives up on the rest and ends.
        disk.release();
        QTRY_COMPARE(log->linesDone(), log->linesQueued());
        QCOMPARE(failed.size(), 1);
        log.reset();
        QCOMPARE(QFileInfo(file).size(), qint64(mb.size() + 10)); // one whole line: "HH:MM:SS " + the bytes + LF
    }

    // Closing the window while the log's thread is held in a write: the window closes (the
    // program would end) without waiting for it; the thread, once let go, ends the line it was at
    // and then ends, with nobody to tell.
    void closingDoesNotWaitForAStuckLog()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("log"));
        WindowFixture f;
        startWithLog(f.form, root, f.server->portText());
        QVERIFY(f.connect());
        f.server->send("#chat2before");
        QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(1));
        const pid_t thread = threadNamed("chat log");
        SyscallStop disk(thread, SYS_write);
        if (!disk.tracing())
            QSKIP(disk.whyNot().constData());
        f.server->send("#chat2held");
        QTRY_VERIFY(disk.reached());
        f.server->send("#chat2queued");
        QTRY_COMPARE(f.channel(1).list->count(), 3);
        QElapsedTimer closing;
        closing.start();
        f.closeWindow();
        qInfo("closed in %lld ms with the log's thread held", closing.elapsed());
        disk.release();
        QTRY_COMPARE(threadNamed("chat log"), pid_t(0));
        QFile in(root + QStringLiteral("/127.0.0.1_") + f.server->portText() + '/' + pageFolder(1) + '/' + today() + ".log");
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = in.readAll().split('\n');
        QCOMPARE(lines.size(), 3); // two whole lines and the end; what waited behind them is lost
        QVERIFY(lines[0].endsWith(" before") && lines[1].endsWith(" held") && lines[2].isEmpty());
    }

    // The same in a program of its own: closing its window ends the process, the log's thread
    // held in a write or not.
    void closingEndsTheProgramWithItsLogHeld()
    {
        QTemporaryDir tmp;
        QProcess program;
        const QByteArray said = startRole(program, kCloseRoleVariable, tmp.filePath(QStringLiteral("log")), "ready");
        if (program.state() == QProcess::NotRunning && program.error() == QProcess::FailedToStart)
            QSKIP(qPrintable(QStringLiteral("cannot start a child of the test here: %1").arg(program.errorString())));
        QVERIFY2(said.contains("ready"), said.constData());
        pid_t thread = 0;
        QTRY_VERIFY((thread = threadNamed("chat log", pid_t(program.processId()))) != 0);
        SyscallStop disk(thread, SYS_write);
        if (!disk.tracing())
            QSKIP(disk.whyNot().constData());
        program.write("line\n");
        QTRY_VERIFY(disk.reached());
        QElapsedTimer closing;
        closing.start();
        program.write("close\n");
        QVERIFY(program.waitForFinished(60000));
        qInfo("the program ended %lld ms after its window was closed, its log's thread held", closing.elapsed());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // What a reader may find in a page's folder after a crash, a wrong clock or a careless hand:
    // what is shown, what is said, the memory it takes, and the window still closes.
    void whateverTheFilesHold_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("replay");
        QTest::addColumn<QList<QByteArray>>("shown");
        QTest::addColumn<QStringList>("boxes"); // %1: today's file
        QTest::addColumn<qint64>("peakMB");     // beyond what the process held before the log
        const QString unread = QStringLiteral("Журнал не читается (%1: %2); прежние строки не показаны.");
        const QString unwritten = QStringLiteral("Журнал не пишется (%1: %2); дальше чат идёт без журнала.");
        const QByteArray kept(logtail::kLongestKept, 'x');
        const int replay = TForm1::kDefaultReplayLines;
        QTest::newRow("a tail of 2 GB of zeros") << "zeros" << replay << QList<QByteArray>{"first", "second"} << QStringList{} << qint64(16);
        QTest::newRow("zeros inside a line, and lines after") << "crash" << replay << QList<QByteArray>{"first", "cut sh", "after"}
                                                              << QStringList{} << qint64(16);
        QTest::newRow("a 10 MB line without LF the log did not write") << "run" << replay << QList<QByteArray>{"first", kept}
                                                                        << QStringList{} << qint64(64);
        QTest::newRow("a 30 MB line the log wrote") << "ours" << replay << QList<QByteArray>{"first", QByteArray(30 << 20, 'y')}
                                                    << QStringList{} << qint64(200);
        QTest::newRow("a FIFO") << "fifo" << replay << QList<QByteArray>{}
                                << QStringList{unread.arg("%1", QStringLiteral("не файл, а FIFO")),
                                               unwritten.arg("%1", QStringLiteral("не файл, а FIFO"))}
                                << qint64(16);
        QTest::newRow("a directory") << "folder" << replay << QList<QByteArray>{}
                                     << QStringList{unread.arg("%1", systemText(EISDIR)), unwritten.arg("%1", systemText(EISDIR))}
                                     << qint64(16);
        QTest::newRow("a future date, the last line") << "future" << 1 << QList<QByteArray>{"today"} << QStringList{} << qint64(16);
        QTest::newRow("a future date, all lines") << "future" << replay << QList<QByteArray>{"from 2099", "yesterday", "today"}
                                                  << QStringList{} << qint64(16);
    }
    void whateverTheFilesHold()
    {
        QFETCH(QString, how);
        QFETCH(int, replay);
        QFETCH(QList<QByteArray>, shown);
        QFETCH(QStringList, boxes);
        QFETCH(qint64, peakMB);
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("log"));
        WindowFixture f;
        const QString folder = ChatLog::pageFolder(root, QStringLiteral("127.0.0.1"), f.server->port(), 1);
        const QString file = folder + '/' + today() + ".log";
        QVERIFY(QDir().mkpath(folder));
        auto write = [](const QString &path, const QByteArray &bytes, qint64 size = -1) {
            QFile out(path);
            return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && (size < 0 || out.resize(size));
        };
        if (how == QLatin1String("zeros")) {
            QVERIFY(write(file, "10:00:00 first\n10:00:01 second\n", qint64(2) << 30)); // a hole: no disk
        } else if (how == QLatin1String("crash")) {
            QVERIFY(write(file, "10:00:00 first\n10:00:01 cut sh" + QByteArray(4 << 20, '\0') + "10:00:02 after\n"));
        } else if (how == QLatin1String("run")) {
            QVERIFY(write(file, "10:00:00 first\n" + QByteArray(10 << 20, 'x')));
        } else if (how == QLatin1String("ours")) {
            writeEarlierRun(root, QStringLiteral("127.0.0.1"), f.server->port(), 1, {"first", shown.last()});
        } else if (how == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else if (how == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(file));
        } else if (how == QLatin1String("future")) {
            QVERIFY(write(folder + "/2099-01-01.log", "10:00:00 from 2099\n"));
            QVERIFY(write(folder + '/' + QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd")) + ".log",
                          "10:00:00 yesterday\n"));
            QVERIFY(write(file, "00:00:00 today\n"));
        }
        for (QString &box : boxes)
            box = box.arg(QDir::toNativeSeparators(file));

        residentBytes(); // hands freed memory back, so the peak starts from what is held
        resetPeakResident();
        const qint64 before = peakResidentBytes();
        startWithLog(f.form, root, f.server->portText(), replay);
        QVERIFY(f.connect());
        f.server->send("#chat2now"); // the log reads back before it writes
        QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(1));
        QCoreApplication::sendPostedEvents();
        const qint64 peak = peakResidentBytes() - before;
        QVERIFY2(peak <= peakMB << 20, qPrintable(QStringLiteral("%1 MB").arg(peak >> 20)));

        const MessageList *list = f.channel(1).list;
        QTRY_COMPARE(list->lineText(list->count() - 1), QStringLiteral("now"));
        QCOMPARE(list->lineModel()->earlierRows(), shown.isEmpty() ? 0 : int(shown.size()) + 1);
        QList<QByteArray> earlier;
        for (const StoredLine &l : storedLines(list, 0, int(shown.size())))
            earlier << l.bytes;
        QCOMPARE(earlier.size(), shown.size());
        for (qsizetype i = 0; i < shown.size(); ++i)
            QVERIFY2(earlier[i] == shown[i], qPrintable(QStringLiteral("row %1: %2 bytes").arg(i).arg(earlier[i].size())));
        QTRY_COMPARE(f.dialogs.boxTexts(), boxes);
        // The window closes, whatever the log met.
        f.closeWindow();
        QCOMPARE(f.dialogs.boxTexts(), boxes);
    }

    // Two programs with one log folder on one server: the second is told once, writes nothing
    // there (so no line twice, and nobody's lines as another's "Я>"), and the folder is free
    // again once the first has ended.
    void twoProgramsOnOneFolder()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("log"));
        WindowFixture f;
        QProcess first;
        const QByteArray said = startRole(first, kHoldLogVariable, root + '|' + f.server->portText(), "holding");
        if (first.state() == QProcess::NotRunning && first.error() == QProcess::FailedToStart)
            QSKIP(qPrintable(QStringLiteral("cannot start a child of the test here: %1").arg(first.errorString())));
        QVERIFY2(said.contains("holding"), said.constData());

        startWithLog(f.form, root, f.server->portText());
        const QString server = ChatLog::serverFolder(root, QStringLiteral("127.0.0.1"), f.server->port());
        QTRY_COMPARE(f.dialogs.boxTexts(),
                     QStringList{QStringLiteral("Журнал в %1 уже пишет другое окно tagchat; это окно его не пишет, чтобы строки "
                                                "не легли дважды.")
                                     .arg(QDir::toNativeSeparators(server))});
        QVERIFY(f.connect());
        f.server->send("#chat2from the server");
        f.channel(1).compose->setText(QStringLiteral("mine"));
        QTest::mouseClick(f.channel(1).send, Qt::LeftButton);
        QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(2));
        QVERIFY(!f.form.chatLog()->stopped());
        const QString file = ChatLog::pageFolder(root, QStringLiteral("127.0.0.1"), f.server->port(), 1) + '/' + today() + ".log";
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray content = in.readAll();
        QVERIFY2(content.endsWith(" from the first program\n") && content.count('\n') == 1, content.constData());

        first.closeWriteChannel(); // it ends, and so does its hold on the folder
        QVERIFY(first.waitForFinished(120000));
        QCOMPARE(first.exitCode(), 0);
        f.closeWindow();
        {
            ChatLog next(root);
            next.line(1, platform::SharedBytes(QByteArray("next")), QDateTime::currentSecsSinceEpoch(), QStringLiteral("127.0.0.1"),
                      f.server->port());
            QTRY_COMPARE(next.linesDone(), qint64(1));
        }
        QCOMPARE(f.dialogs.boxTexts().size(), 1);
        in.seek(0);
        QVERIFY(in.readAll().endsWith(" next\n"));
    }
};

// A program with a window and its log, as main() makes it: on "line" it logs a line, on "close"
// its window closes and main() returns.
int closeRole(int argc, char *argv[], const QString &root)
{
    QApplication app(argc, argv);
    int result;
    {
        TForm1 form;
        form.show();
        form.enableLog(root);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &form, [&form, &input] {
            char buf[64];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            const QByteArray command(buf, n > 0 ? int(n) : 0);
            if (command.contains("line"))
                form.chatLog()->line(1, platform::SharedBytes(QByteArray("held")), QDateTime::currentSecsSinceEpoch(),
                                     QStringLiteral("127.0.0.1"), 1);
            if (command.contains("close") || n <= 0) {
                input.setEnabled(false);
                form.close();
            }
        });
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        result = app.exec();
    }
    return result;
}

// The first of two programs on one log folder: it writes a line, says so and holds the folder
// until its standard input ends.
int holdLog(const QString &rootAndPort)
{
    const QString root = rootAndPort.section('|', 0, 0);
    const qint32 port = rootAndPort.section('|', 1).toInt();
    ChatLog log(root, ChatLog::Replay{QStringLiteral("127.0.0.1"), port, 0});
    log.line(1, platform::SharedBytes(QByteArray("from the first program")), QDateTime::currentSecsSinceEpoch(),
             QStringLiteral("127.0.0.1"), port);
    while (log.linesDone() < 1)
        QThread::msleep(1);
    std::fputs("holding\n", stdout);
    std::fflush(stdout);
    char buf[64];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    return log.stopped() ? 1 : 0;
}

int main(int argc, char *argv[])
{
    if (const QByteArray limit = qgetenv(kFileLimitVariable); !limit.isEmpty()) {
        // The log itself keeps the limit from ending the process.
        rlimit size {};
        ::getrlimit(RLIMIT_FSIZE, &size);
        size.rlim_cur = rlim_t(limit.toLongLong());
        ::setrlimit(RLIMIT_FSIZE, &size);
    } else if (const QString root = qEnvironmentVariable(kCloseRoleVariable); !root.isEmpty()) {
        return closeRole(argc, argv, root);
    } else if (const QString hold = qEnvironmentVariable(kHoldLogVariable); !hold.isEmpty()) {
        QCoreApplication app(argc, argv);
        return holdLog(hold);
    } else {
        makeTinyDisk();
    }
    QApplication app(argc, argv);
    TestChatLog test;
    const int failures = QTest::qExec(&test, argc, argv);
    removeTinyDisk();
    return failures;
}
#include "test_chatlog.moc"
