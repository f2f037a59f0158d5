// Reading the log back: every line the log writes comes back as the bytes it was written from;
// a line it never wrote comes back as it stands; the last lines are taken across day files.
#include "chatlog.h"
#include "channels.h"
#include "cp1251.h"
#include "logtail.h"
#ifdef Q_OS_LINUX
#include "syscallstop.h"
#include <cstdio>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QDate kDay(2030, 3, 9);
qint64 at(int h, int m, int s) { return QDateTime(kDay, QTime(h, m, s)).toSecsSinceEpoch(); }

QString pageFolder(const QString &root) { return ChatLog::pageFolder(root, QStringLiteral("10.0.0.1"), 777, 1); }

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
}

QByteArray readAll(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(none)");
}

QList<QByteArray> bytesOf(const LogTail &tail)
{
    QList<QByteArray> out;
    for (const EarlierLine &l : tail.lines)
        out << l.bytes;
    return out;
}
} // namespace

class TestLogTail : public QObject {
    Q_OBJECT
private slots:
    // Filed → log → read back: the same bytes, for every byte value and for the escapes' own
    // characters written as text.
    void everyLineReadsBack_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        for (int b = 0; b < 256; ++b)
            QTest::newRow(qPrintable(QStringLiteral("byte 0x%1").arg(b, 2, 16, QLatin1Char('0'))))
                << QByteArray("<") + char(b) + QByteArray(">");
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        QTest::newRow("every byte in one line") << all;
        QTest::newRow("a backslash") << QByteArray("\\");
        QTest::newRow("two backslashes") << QByteArray("\\\\");
        QTest::newRow("backslash n as text") << QByteArray("a\\nb");
        QTest::newRow("a line break") << QByteArray("a\nb");
        QTest::newRow("backslash r as text, then a CR") << QByteArray("\\r\r");
        QTest::newRow("an escape as text") << QByteArray("\\x41\\x98");
        QTest::newRow("an escaped escape") << QByteArray("\\\\n");
        QTest::newRow("a backslash at the end") << QByteArray("C:\\");
        QTest::newRow("a path") << QByteArray("C:\\temp\\new");
        QTest::newRow("one's own line") << platform::encode1251(u"Я>привет \\ пока");
        QTest::newRow("empty") << QByteArray();
    }
    void everyLineReadsBack()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir tmp;
        {
            ChatLog log(tmp.path());
            log.line(1, platform::SharedBytes(bytes), at(12, 30, 5), QStringLiteral("10.0.0.1"), 777);
            QVERIFY(QTest::qWaitFor([&] { return log.linesDone() == 1; }, 120000)); // written whole
        }
        const QByteArray file = readAll(pageFolder(tmp.path()) + QStringLiteral("/2030-03-09.log"));
        QCOMPARE(file.count('\n'), 1); // one line, whatever it holds
        const LogTail tail = logtail::read(pageFolder(tmp.path()), 10);
        QCOMPARE(tail.error, QString());
        QCOMPARE(bytesOf(tail), QList<QByteArray>{bytes});
        QCOMPARE(tail.lines.front().secs, at(12, 30, 5));
    }

    // A line the log never wrote (edited by hand, or from an older program): as it stands, its
    // UTF-8 in the code page with '?' for what it cannot hold; never dropped.
    void aLineThatDoesNotReadBack_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<qint64>("secs");
        QTest::newRow("a raw control byte") << QByteArray("12:00:00 a\x01" "b") << QByteArray("a\x01" "b") << at(12, 0, 0);
        QTest::newRow("a raw CR at the end") << QByteArray("12:00:00 ab\r") << QByteArray("ab\r") << at(12, 0, 0);
        QTest::newRow("an escape in capitals") << QByteArray("12:00:01 \\x0A") << QByteArray("\\x0A") << at(12, 0, 1);
        QTest::newRow("LF spelt as \\x0a") << QByteArray("12:00:01 a\\x0a") << QByteArray("a\\x0a") << at(12, 0, 1);
        QTest::newRow("an older program's path") << QByteArray("12:00:02 C:\\temp\\") << QByteArray("C:\\temp\\") << at(12, 0, 2);
        QTest::newRow("a letter spelt as an escape") << QByteArray("12:00:01 \\x41") << QByteArray("\\x41") << at(12, 0, 1);
        QTest::newRow("a letter in too long a UTF-8") << QByteArray("12:00:01 \xc1\x81") << platform::encode1251(QString::fromUtf8("\xc1\x81"))
                                                      << at(12, 0, 1);
        QTest::newRow("half an escape") << QByteArray("12:00:02 \\x4") << QByteArray("\\x4") << at(12, 0, 2);
        QTest::newRow("not UTF-8") << QByteArray("12:00:03 a\xff\xfe" "b") << QByteArray("a??b") << at(12, 0, 3);
        QTest::newRow("outside the code page") << QByteArray("12:00:04 日本 ok") << QByteArray("?? ok") << at(12, 0, 4);
        QTest::newRow("no time") << QByteArray("hello") << QByteArray("hello") << at(0, 0, 0);
        QTest::newRow("not a time") << QByteArray("25:00:00 x") << QByteArray("25:00:00 x") << at(0, 0, 0);
        QTest::newRow("an empty line") << QByteArray() << QByteArray() << at(0, 0, 0);
        // The log never writes a NUL: a run of them is what a crash leaves, and ends a line.
        QTest::newRow("zeros after a line cut short") << QByteArray("12:00:05 cut sh\0\0\0", 18) << QByteArray("cut sh") << at(12, 0, 5);
        QTest::newRow("zeros before a line written after them") << QByteArray("\0\0\0" "12:00:06 next", 16) << QByteArray("next")
                                                               << at(12, 0, 6);
    }
    void aLineThatDoesNotReadBack()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, shown);
        QFETCH(qint64, secs);
        QTemporaryDir tmp;
        const QString folder = pageFolder(tmp.path());
        QVERIFY(writeFile(folder + "/2030-03-09.log", "09:00:00 before\n" + line + "\n09:00:02 after \\\\ \\n\n"));
        const LogTail tail = logtail::read(folder, 10);
        QCOMPARE(tail.error, QString());
        QCOMPARE(bytesOf(tail), (QList<QByteArray>{"before", shown, "after \\ \n"}));
        QCOMPARE(tail.lines[1].secs, secs);
    }

    // The last lines, oldest first, from the newest day's file back; names that are not a day's
    // file are no part of the log.
    void theLastLinesAcrossDays_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::newRow("within the newest day") << 2 << QList<QByteArray>{"d3 b", "d3 c"};
        QTest::newRow("into the day before, over a gap") << 5 << QList<QByteArray>{"d1 long", "d1 end", "d3 a", "d3 b", "d3 c"};
        QTest::newRow("more than there are") << 100
                                              << QList<QByteArray>{"d0", "d1 a", "d1 long", "d1 end", "d3 a", "d3 b", "d3 c"};
        QTest::newRow("none") << 0 << QList<QByteArray>{};
    }
    void theLastLinesAcrossDays()
    {
        QFETCH(int, count);
        QFETCH(QList<QByteArray>, lines);
        QTemporaryDir tmp;
        const QString folder = pageFolder(tmp.path());
        // Longer than one step of reading back, so a line is put together from several reads.
        const QByteArray longLine = "d1 long" + QByteArray(300 * 1024, ' ');
        QVERIFY(writeFile(folder + "/2030-03-06.log", "10:00:00 d0\n"));
        QVERIFY(writeFile(folder + "/2030-03-07.log", "10:00:00 d1 a\n10:00:01 " + longLine + "\n10:00:02 d1 end")); // no LF at the end
        QVERIFY(writeFile(folder + "/2030-03-09.log", "08:00:00 d3 a\n08:00:01 d3 b\n08:00:02 d3 c\n"));
        QVERIFY(writeFile(folder + "/2030-03-10.txt", "10:00:00 not a log\n"));
        QVERIFY(writeFile(folder + "/2030-13-01.log", "10:00:00 no such day\n"));
        QVERIFY(writeFile(folder + "/notes.log", "10:00:00 not a day\n"));
        const LogTail tail = logtail::read(folder, count);
        QCOMPARE(tail.error, QString());
        QList<QByteArray> got = bytesOf(tail);
        for (QByteArray &line : got)
            if (line.startsWith("d1 long"))
                line = line == longLine ? QByteArray("d1 long") : QByteArray("d1 long, changed");
        QCOMPARE(got, lines);
        if (count >= 5)
            QCOMPARE(tail.lines[tail.lines.size() - 4].secs, QDateTime(QDate(2030, 3, 7), QTime(10, 0, 2)).toSecsSinceEpoch());
    }

    // Only what the writer itself writes reads back: for any text, what it reads back as is
    // written as that very text. Texts made of the pieces escapes and UTF-8 are made of.
    void onlyWhatTheWriterWritesReadsBack()
    {
        const QList<QByteArray> pieces {"\\", "x", "n", "r", "4", "1", "a", "f", "A", "0", "8", "9", "\t", "\x01",
                                        "\xd0", "\xb6", "\xc2", "\x98", "\xe2", "\x80", "\x94", "\xc1", "\xff", " "};
        QRandomGenerator random(21);
        int accepted = 0, refused = 0;
        for (int i = 0; i < 200000; ++i) {
            QByteArray text;
            for (int k = int(random.bounded(1, 7)); k > 0; --k)
                text += pieces[int(random.bounded(int(pieces.size())))];
            if (const std::optional<QByteArray> bytes = ChatLog::readBack(text)) {
                ++accepted;
                if (ChatLog::logText(*bytes) != text)
                    QFAIL(qPrintable("\"" + text.toHex(' ') + "\" reads back as bytes written another way"));
            } else {
                ++refused;
            }
        }
        QVERIFY(accepted > 1000 && refused > 1000);
    }

    // A file shortened by someone while it is read (between two of its reads): what was read of
    // it stays, the line under way is no line, the earlier days follow, and nothing is reported.
    void aFileShortenedWhileRead()
    {
        QTemporaryDir tmp;
        const QString folder = pageFolder(tmp.path());
        QList<QByteArray> lines;
        QByteArray today;
        for (int i = 0; i < 20000; ++i) { // a few steps of reading back
            lines << "line " + QByteArray::number(i);
            today += "10:00:00 " + lines.last() + '\n';
        }
        QVERIFY(writeFile(folder + "/2030-03-08.log", "10:00:00 the day before\n"));
        const QString path = folder + "/2030-03-09.log";
        QVERIFY(writeFile(path, today));
#ifndef Q_OS_LINUX
        QSKIP("holds the reader between two reads with ptrace, on Linux");
#endif
        LogTail tail;
#ifdef Q_OS_LINUX
        {
            // At its second read, the file is cut to a quarter.
            SyscallStop cut(pid_t(::syscall(SYS_gettid)), SYS_pread64, 2, QFile::encodeName(path), today.size() / 4);
            if (!cut.tracing())
                QSKIP(cut.whyNot().constData());
            tail = logtail::read(folder, 100000);
            QVERIFY(cut.reached());
        }
#endif
        QCOMPARE(QFileInfo(path).size(), qint64(today.size() / 4));
        QCOMPARE(tail.error, QString());
        const QList<QByteArray> got = bytesOf(tail);
        QVERIFY(got.size() > 2 && got.size() < lines.size());
        QCOMPARE(got.first(), QByteArray("the day before"));
        QCOMPARE(got.mid(1), lines.mid(lines.size() - got.size() + 1)); // whole lines, the newest of the file
    }

    // A line the log wrote comes back whole however long; without memory enough for it, that is
    // the error, and nothing aborts.
    void aLongLineOfTheLogs()
    {
        QTemporaryDir tmp;
        const QString folder = pageFolder(tmp.path());
        const QByteArray text(100 << 20, 'y');
        QVERIFY(writeFile(folder + "/2030-03-09.log", "10:00:00 before\n10:00:01 " + text + '\n'));
        LogTail tail = logtail::read(folder, 10);
        QCOMPARE(tail.error, QString());
        QCOMPARE(tail.lines.size(), size_t(2));
        QVERIFY(tail.lines[1].bytes == text);
        tail = {};
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("under AddressSanitizer an allocation it cannot have aborts instead of throwing");
#elif defined(Q_OS_LINUX)
        rlimit limit {};
        QCOMPARE(::getrlimit(RLIMIT_AS, &limit), 0);
        const rlimit saved = limit;
        long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            QCOMPARE(std::fscanf(f, "%ld", &pages), 1);
            std::fclose(f);
        }
        limit.rlim_cur = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(48) << 20); // not enough for the line
        QCOMPARE(::setrlimit(RLIMIT_AS, &limit), 0);
        tail = logtail::read(folder, 10);
        ::setrlimit(RLIMIT_AS, &saved);
        QCOMPARE(tail.error, QDir::toNativeSeparators(folder + "/2030-03-09.log") + QStringLiteral(": не хватает памяти"));
#endif
    }

    void aFolderNotMadeYetIsNoError()
    {
        QTemporaryDir tmp;
        const LogTail tail = logtail::read(tmp.filePath("none"), 10);
        QVERIFY(tail.lines.empty());
        QCOMPARE(tail.error, QString());
    }
};

QTEST_APPLESS_MAIN(TestLogTail)
#include "test_logtail.moc"
