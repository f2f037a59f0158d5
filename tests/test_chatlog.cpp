// --log DIR: every line filed or echoed, in its page's file of the day, with its time, in UTF-8;
// names that cannot leave DIR; a log that cannot be written is reported once and the chat goes on.
#include "Unit1.h"
#include "chatlog.h"
#include "cp1251.h"
#include "linestore.h"
#include "messagelist.h"
#include "windowfixture.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {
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
        f.server.send(platform::encode1251(u"#chat2Привет, штаб\r\n"));
        QTRY_COMPARE(f.channel(1).list->count(), 1);
        f.server.send(platform::encode1251(u"#chat2второе\tс табом"));
        QTRY_COMPARE(f.channel(1).list->count(), 2);
        f.server.send(QByteArray("?????\x01" "a\0b\x98", 10)); // no tag: page 1; a NUL and an unassigned byte
        QTRY_COMPARE(f.channel(0).list->count(), 1);
        f.channel(2).compose->setText(QStringLiteral("Ответ «ок»"));
        QTest::mouseClick(f.channel(2).send, Qt::LeftButton);
        QTest::mouseClick(f.channel(2).send, Qt::LeftButton); // an empty echo is a line too
        QCOMPARE(f.channel(2).list->count(), 2);
        QTRY_COMPARE(f.form.chatLog()->linesDone(), qint64(5));

        const QString server = QStringLiteral("127.0.0.1_") + f.server.portText();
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
            QVERIFY(QFile(root + '/' + blocker.arg(f.server.port())).open(QIODevice::WriteOnly));
        }
        f.form.enableLog(root);
        QVERIFY(f.connect());
        for (int i = 0; i < 3; ++i) {
            f.server.send("#chat2line " + QByteArray::number(i));
            QTRY_COMPARE(f.channel(1).list->count(), i + 1);
        }
        QTRY_COMPARE(f.dialogs.boxes.size(), 1);
        QVERIFY2(f.dialogs.boxes.first().text.startsWith(QStringLiteral("Журнал не пишется (")), qPrintable(f.dialogs.boxTexts().join('|')));
        QVERIFY(f.form.chatLog()->stopped());
        // The chat goes on, without the log and without another box.
        f.channel(1).compose->setText(QStringLiteral("дальше"));
        QTest::mouseClick(f.channel(1).send, Qt::LeftButton);
        QVERIFY(f.server.waitForReceived(platform::encode1251(u"#chat2дальше")));
        f.server.send("#chat2more");
        QTRY_COMPARE(f.channel(1).list->count(), 5);
        QTest::qWait(50);
        QCOMPARE(f.dialogs.boxes.size(), 1);
        QCOMPARE(logFilesUnder(root.startsWith(tmp.path()) ? tmp.path() : root), QStringList{});
    }

    // A disk that takes nothing (a pipe nobody reads, where the file should be): the window never
    // waits for it, what waits is bounded, and the stop is reported once.
    void aStuckDiskStopsTheLogNotTheWindow()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(QStringLiteral("log"));
        const QString folder = root + QStringLiteral("/127.0.0.1_1/") + pageFolder(0);
        QVERIFY(QDir().mkpath(folder));
        const QByteArray fifo = QFile::encodeName(folder + '/' + today() + ".log");
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const int pipeEnd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK); // held, not read yet
        QVERIFY(pipeEnd >= 0);
        auto inPipe = [pipeEnd] {
            int n = 0;
            ::ioctl(pipeEnd, FIONREAD, &n);
            return n;
        };

        std::optional<ChatLog> log(std::in_place, root);
        QSignalSpy failed(&*log, &ChatLog::failed);
        const platform::SharedBytes mb(QByteArray(1 << 20, 'x'));
        auto oneLine = [&] { log->line(0, mb, QDateTime::currentSecsSinceEpoch(), QStringLiteral("127.0.0.1"), 1); };
        oneLine();
        QTRY_VERIFY(inPipe() > 0); // the writer is inside that line's write, and the pipe is full
        const qint64 lines = ChatLog::kMaxQueuedBytes / mb.size() + 8;
        for (qint64 i = 1; i < lines; ++i)
            oneLine();
        QVERIFY(log->stopped());
        QCOMPARE(log->linesQueued(), ChatLog::kMaxQueuedBytes / mb.size()); // the one being written counts
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("Журнал не пишется (")));

        // Now the pipe is read: the writer ends the line it was at, gives up on the rest and ends.
        ::fcntl(pipeEnd, F_SETFL, 0);
        qint64 drained = 0;
        std::thread reader([&] {
            char buf[65536];
            for (ssize_t n; (n = ::read(pipeEnd, buf, sizeof buf)) > 0;)
                drained += n;
        });
        QTRY_COMPARE(log->linesDone(), log->linesQueued());
        QCOMPARE(failed.size(), 1);
        log.reset(); // closes the file: the reader sees its end
        reader.join();
        ::close(pipeEnd);
        QCOMPARE(drained, qint64(mb.size() + 10)); // one whole line: "HH:MM:SS " + the bytes + LF
    }
};

QTEST_MAIN(TestChatLog)
#include "test_chatlog.moc"
