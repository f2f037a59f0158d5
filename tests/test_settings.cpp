// The settings file: what a file gives, what a bad one gives (each bad key its default, named),
// and saving: whole, keeping what it does not know, the system's reason when it cannot.
#include "everykey.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Opening with WriteOnly truncates, so the old content is replaced whole. The QFile closes as it
// leaves scope, which flushes the bytes before the caller reads the path. A failed QVERIFY here
// returns from this helper only; the test is marked failed but its body goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened gives the same empty array as an empty file, so a check for
// expected text fails rather than crashes.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The temporary folder lives as long as the test object, so the tests share it; those that need
// other files use names of their own beside tagchat.conf.
class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("tagchat.conf")); }

private slots:
    // QTest calls this before each test function and each data row, so none sees the tagchat.conf
    // of the one before. The result is ignored because there is often nothing to remove.
    void init() { QFile::remove(path()); }

    void noFileIsTheDefaults()
    {
        const SettingsRead r = readSettings(path());
        QVERIFY(!r.found);
        // A missing file counts as clean; only found tells it from a file that was read without
        // trouble.
        QVERIFY(r.clean());
        QVERIFY(r.values == Settings());
        QVERIFY(!QFile::exists(path())); // reading makes nothing
    }

    void savedValuesReadBack()
    {
        const Settings s = everyKeySet(m_dir.path());
        QCOMPARE(saveSettings(path(), s), QString());
        const SettingsRead r = readSettings(path());
        QVERIFY2(r.clean(), qPrintable(r.ignored.join(QLatin1Char('\n')) + r.problem));
        QVERIFY(r.values == s);
        // Reading back proves only that saving and reading agree with each other. The raw text is
        // checked too, so that the form of the file a user edits cannot change unnoticed.
        const QByteArray text = readAll(path());
        QVERIFY2(text.contains("[alert]\nonly-inactive=true"), text.constData());
        QVERIFY2(text.contains("geometry=-20, 30, 400, 500"), text.constData());
        QVERIFY2(text.contains("name=\"Пётр Ё = ; #\""), text.constData()); // UTF-8, readable
        QVERIFY2(text.contains("[notifications]\nshow=mentions"), text.constData());
        // Words are joined with commas and only the one that needs it is quoted: "a = b" has
        // quotes, deploy has none.
        QVERIFY2(text.contains("[highlight]\nwords=срочно, deploy, \"a = b\""), text.constData());
    }

    void hand_written_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("replay");
        QTest::newRow("as the README shows")
            << QByteArray("[server]\nremember=true\naddress=10.0.0.1\nport=$309\n[log]\nreplay=50\n") << "$309" << 50;
        // Blanks around the key and the value are dropped, and TRUE is taken as true.
        QTest::newRow("spaces and case") << QByteArray("[server]\nremember = TRUE\nport = 777 \n[log]\nreplay=7\n") << "777" << 7;
        // The port must come out as 778 without the carriage return. The row has no [log] group,
        // so 1000 is the default replay count.
        QTest::newRow("CRLF") << QByteArray("[server]\r\nremember=true\r\nport=778\r\n") << "778" << 1000;
    }

    // The notification choice and the highlight words, as a user writes them.
    void notificationsAndWords_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The enum is carried as a plain int, and the test casts the value it read the same way
        // before comparing.
        QTest::addColumn<int>("show"); // Settings::Notifications
        QTest::addColumn<QStringList>("words");
        QTest::newRow("nothing") << QByteArray("[log]\nreplay=5\n") << int(Settings::Notifications::All) << QStringList {};
        QTest::newRow("mentions") << QByteArray("[notifications]\nshow=mentions\n") << int(Settings::Notifications::Mentions)
                                  << QStringList {};
        QTest::newRow("none") << QByteArray("[notifications]\nshow=none\n") << int(Settings::Notifications::None) << QStringList {};
        QTest::newRow("one word") << QByteArray("[highlight]\nwords=срочно\n") << int(Settings::Notifications::All)
                                  << QStringList {"срочно"};
        // The commas give five pieces: срочно, deploy, an empty one, срочно again and a blank one.
        // Blanks and the repeat are dropped, and the first appearance sets the order.
        QTest::newRow("words, spaces, repeats, empties")
            << QByteArray("[highlight]\nwords= срочно , deploy,,срочно, \n") << int(Settings::Notifications::All)
            << QStringList {"срочно", "deploy"};
        // Quotes do not protect a comma: "a, b" still becomes two words.
        QTest::newRow("quoted") << QByteArray("[highlight]\nwords=\"a, b\"\n") << int(Settings::Notifications::All)
                                << QStringList {"a", "b"};
        QTest::newRow("empty") << QByteArray("[highlight]\nwords=\n") << int(Settings::Notifications::All) << QStringList {};
    }
    void notificationsAndWords()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, show);
        QFETCH(QStringList, words);
        writeFile(path(), text);
        const SettingsRead r = readSettings(path());
        QVERIFY2(r.clean(), qPrintable(r.ignored.join(QLatin1Char('\n')) + r.problem));
        QCOMPARE(int(r.values.notifications), show);
        QCOMPARE(r.values.highlightWords, words);
    }
    void hand_written()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, port);
        QFETCH(int, replay);
        writeFile(path(), text);
        const SettingsRead r = readSettings(path());
        QVERIFY2(r.clean(), qPrintable(r.ignored.join(QLatin1Char('\n')) + r.problem));
        QVERIFY(r.values.rememberServer);
        QCOMPARE(r.values.port, port);
        QCOMPARE(r.values.replayLines, replay);
    }

    // Each bad key is named and takes its default; the good ones beside it are taken.
    void badKeys_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("ignored");
        QTest::newRow("replay not a number") << QByteArray("[log]\nreplay=abc\n") << QStringList {"log/replay"};
        QTest::newRow("replay negative") << QByteArray("[log]\nreplay=-1\n") << QStringList {"log/replay"};
        // 99999999999 is beyond a 32-bit int, whose largest value is 2147483647, so it has to be
        // refused and not wrapped into some other count.
        QTest::newRow("replay too many") << QByteArray("[log]\nreplay=99999999999\n") << QStringList {"log/replay"};
        QTest::newRow("show loud") << QByteArray("[notifications]\nshow=loud\n") << QStringList {"notifications/show"};
        // The choice is case-sensitive, unlike the booleans, where TRUE is accepted.
        QTest::newRow("show Mentions") << QByteArray("[notifications]\nshow=Mentions\n") << QStringList {"notifications/show"};
        // Builds "w0,w1,...,w63,". The words are all different, so dropping repeats cannot bring
        // the count down; the trailing comma adds no word.
        QByteArray words64;
        for (int i = 0; i < 64; ++i)
            words64 += "w" + QByteArray::number(i) + ',';
        QTest::newRow("64 words") << QByteArray("[highlight]\nwords=" + words64 + "\n") << QStringList {"highlight/words"};
        QTest::newRow("bool yes") << QByteArray("[lists]\nfollow=yes\n") << QStringList {"lists/follow"};
        // 1 << 20 is 1048576 bytes. The file as a whole is still accepted, so only this key is
        // lost, unlike the oversized file in badFiles.
        QTest::newRow("1 MB value") << QByteArray("[server]\naddress=" + QByteArray(1 << 20, 'a') + "\n")
                                    << QStringList {"server/address"};
        QTest::newRow("nickname over 255") << QByteArray("[nickname]\nname=" + QByteArray(256, 'n') + "\n")
                                           << QStringList {"nickname/name"};
        QTest::newRow("folder missing") << QByteArray("[log]\nenabled=true\nfolder=/nonexistent/tagchat-test\n")
                                        << QStringList {"log/folder"};
        QTest::newRow("geometry three numbers") << QByteArray("[window]\ngeometry=1,2,3\n") << QStringList {"window/geometry"};
        QTest::newRow("geometry zero width") << QByteArray("[window]\ngeometry=1,2,0,3\n") << QStringList {"window/geometry"};
        // The doubled backslashes put the characters \0 and \x1 in the file as text, in the form
        // QSettings uses for a serialized variant. A boolean key must not accept it.
        QTest::newRow("a variant") << QByteArray("[start]\nconnect=@Variant(\\0\\0\\0\\x1\\x1)\n") << QStringList {"start/connect"};
        QTest::newRow("unknown key") << QByteArray("[server]\nadress=1.2.3.4\n") << QStringList {"server/adress"};
        QTest::newRow("several, in order")
            << QByteArray("[log]\nreplay=x\n[alert]\nonly-inactive=maybe\n[notifications]\nshow=\n")
            << QStringList {"log/replay", "notifications/show", "alert/only-inactive"};
    }
    void badKeys()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, ignored);
        // A good key in the same file is still taken.
        writeFile(path(), "[reconnect]\nenabled=true\n" + text);
        const SettingsRead r = readSettings(path());
        QVERIFY(r.found);
        QCOMPARE(r.problem, QString());
        QStringList named;
        // Each ignored line starts with group/key and a colon, so the part before the first colon
        // is the key; the explanation after it is not compared.
        for (const QString &line : r.ignored)
            named.append(line.section(QLatin1Char(':'), 0, 0));
        // Both lists are sorted, so the comparison is about which keys are named. QFETCH made a
        // local copy, so the row's own data is not changed.
        named.sort();
        ignored.sort();
        QCOMPARE(named, ignored);
        QVERIFY(r.values.reconnect);
        // One text for the box: the file and each key ignored, as group/key.
        const QString report = r.report(path());
        QVERIFY2(report.startsWith(QDir::toNativeSeparators(path()) + QLatin1Char(':')), qPrintable(report));
        // The newline before and the colon after make the key match only as a whole at the start
        // of a line.
        for (const QString &key : ignored)
            QVERIFY2(report.contains(QLatin1Char('\n') + key + QLatin1Char(':')), qPrintable(report));
        // Starting from the defaults means that a bad value that slipped into any other field
        // would fail the comparison below.
        Settings expected;
        expected.reconnect = true;
        expected.log = r.values.log; // the folder row sets it; the folder itself is the bad key
        QVERIFY(r.values == expected);
    }

    // A file that cannot be taken at all: every value its default, and why.
    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        // The literal is split after \x7f because a hex escape would otherwise swallow the E as
        // another digit. The length 10 is given because the bytes include zeros, where a plain C
        // string would end.
        QTest::newRow("binary") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10) << "not INI text";
        // The byte 0xff never occurs in UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("[server]\nname=\xff\xfe\n") << "not INI text";
        // 17 << 20 is 17825792 bytes, all of them '#', so the content is plain text and the size
        // alone is the reason for refusal.
        QTest::newRow("too large") << QByteArray(17 << 20, '#') << "larger than";
    }
    void badFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        writeFile(path(), bytes);
        const SettingsRead r = readSettings(path());
        // The file counts as found although nothing was taken from it, which sets it apart from a
        // missing one.
        QVERIFY(r.found);
        QVERIFY2(r.problem.contains(problem), qPrintable(r.problem));
        QVERIFY(r.values == Settings());
        QVERIFY(r.report(path()).contains(problem));
        QCOMPARE(readAll(path()), bytes); // left as it was
    }

    void unreadableFile()
    {
        if (geteuid() == 0)
            QSKIP("root reads every file");
        writeFile(path(), "[lists]\nfollow=true\n");
        // With write permission only, the file exists but cannot be opened for reading. init() can
        // still remove it, since removal depends on the folder's permissions.
        QFile::setPermissions(path(), QFileDevice::WriteOwner);
        const SettingsRead r = readSettings(path());
        QVERIFY2(r.problem.contains(QLatin1String("Permission denied")), qPrintable(r.problem));
        QVERIFY(r.values == Settings());
    }

    void homeFolder()
    {
        QCOMPARE(expandHome(QStringLiteral("~")), QDir::homePath());
        QCOMPARE(expandHome(QStringLiteral("~/chat")), QDir::homePath() + QStringLiteral("/chat"));
        // A tilde is expanded only at the very start, and only when it stands alone or a slash
        // follows it.
        QCOMPARE(expandHome(QStringLiteral("/srv/~/chat")), QStringLiteral("/srv/~/chat"));
        QCOMPARE(expandHome(QStringLiteral("~other")), QStringLiteral("~other"));
    }

    void savingMakesTheFolderAndKeepsUnknownKeys()
    {
        const QString nested = m_dir.filePath(QStringLiteral("new/deeper/tagchat.conf"));
        writeFile(m_dir.filePath(QStringLiteral("x")), "");
        // Neither new nor deeper exists yet, so saving has to create both levels.
        QCOMPARE(saveSettings(nested, Settings()), QString());
        QVERIFY(QFile::exists(nested));
        writeFile(nested, "[mentions]\nwords=a b\n[lists]\nfollow=true\n");
        Settings s;
        s.reconnect = true;
        QCOMPARE(saveSettings(nested, s), QString());
        const QByteArray text = readAll(nested);
        QVERIFY2(text.contains("[mentions]\nwords=a b"), text.constData());
        // The file said follow=true and s holds the default false: a known key is overwritten
        // while the unknown group above survives.
        QVERIFY2(text.contains("follow=false"), text.constData());
        // Only the values are compared, not clean(), because the kept [mentions] key is unknown
        // and so is reported as ignored.
        QVERIFY(readSettings(nested).values == s);
    }

    void savingWhereItCannotSaysWhy()
    {
        if (geteuid() == 0)
            QSKIP("root writes in a read-only folder");
        const QString locked = m_dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(locked));
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QString file = locked + QStringLiteral("/tagchat.conf");
        const QString error = saveSettings(file, Settings());
        // Write permission is restored before the checks, because a failing QVERIFY returns at
        // once and would leave the folder locked.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY2(error.startsWith(file + QStringLiteral(": ")), qPrintable(error));
        // The first letter is left out so that either case of it matches.
        QVERIFY2(error.contains(QLatin1String("ermission")), qPrintable(error));
    }

    void savingUnderAFileSaysWhy()
    {
        const QString file = m_dir.filePath(QStringLiteral("plain"));
        writeFile(file, "x");
        const QString error = saveSettings(file + QStringLiteral("/sub/tagchat.conf"), Settings());
        // The error names the folder that could not be made, not the settings file that would have
        // gone into it.
        QVERIFY2(error.startsWith(file + QStringLiteral("/sub: ")), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("directory")), qPrintable(error));
        QCOMPARE(readAll(file), QByteArray("x"));
    }

    // Two instances saving at the same moment leave one of the two files, whole.
    void twoSavesAtOnce()
    {
        Settings a = everyKeySet(m_dir.path()), b;
        // This makes b differ from a in content and length, so a mixture of the two files would
        // equal neither. 200 characters stay within the 255 allowed for a nickname, so the file
        // reads back clean.
        b.nickname = QString(200, QLatin1Char('b'));
        // Whether the two saves overlap depends on the scheduler, so one round would prove little.
        for (int round = 0; round < 20; ++round) {
            // Each thread writes its own string, and both are joined before either is read, so the
            // test itself shares nothing unguarded.
            QString one, two;
            std::thread first([&] { one = saveSettings(path(), a); });
            std::thread second([&] { two = saveSettings(path(), b); });
            first.join();
            second.join();
            QCOMPARE(one, QString());
            QCOMPARE(two, QString());
            const SettingsRead r = readSettings(path());
            QVERIFY(r.clean());
            // Either may finish last, so both outcomes are accepted.
            QVERIFY(r.values == a || r.values == b);
        }
    }
};

// Runs with a QCoreApplication and no GUI, so these tests need no display.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
