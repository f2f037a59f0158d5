// Two real clients, each its own process with its own window, chatting through the relay, with a
// plain TCP peer on the relay reading the bytes that travel.
//
// The window's shared state (caption, connected flag, nickname) is per process, so the second
// client is this program started again with --client-role: it builds a window and obeys one
// JSON command per line on standard input, answering and reporting with "@" + JSON lines.
#include "Unit1.h"
#include "session.h"
#include "cp1251.h"
#include "captionlog.h"
#include "dialogs.h"
#include "localserver.h"
#include "messagelist.h"
#include "rawlabel.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Upper limit in milliseconds for one wait; a wait ends earlier once its condition holds.
constexpr int kWaitMs = 10000;

void report(const QJsonObject &o)
{
    // Compact JSON holds no line break, so one event is one line. The flush is needed because
    // standard output is a pipe here and would otherwise hold the event back in its buffer.
    std::fputs(("@" + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n").constData(), stdout);
    std::fflush(stdout);
}

QJsonArray linesOf(const MessageList *list)
{
    QJsonArray out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->lineText(i));
    return out;
}

// --- the client side: a window driven as a user would, by keys and clicks ---------------------

class ClientRole : public QObject {
public:
    ClientRole() : m_stdin(STDIN_FILENO, QSocketNotifier::Read)
    {
        m_form.show();
        for (const auto &c : m_form.channels()) {
            // The page is captured by value because the loop variable is gone by the time rows
            // arrive. The range first to last is inclusive, and the client's own echo lines are
            // reported here as well as received ones.
            connect(c.list->model(), &QAbstractItemModel::rowsInserted, this, [this, c](const QModelIndex &, int first, int last) {
                for (int row = first; row <= last; ++row)
                    report({{"event", "line"}, {"channel", c.index}, {"text", c.list->lineText(row)}});
            });
        }
        connect(&m_stdin, &QSocketNotifier::activated, this, &ClientRole::readCommands);
        // Sent last, when the lists are being watched and commands can be read, so a test that has
        // seen it misses no later line.
        report({{"event", "ready"}});
    }

private:
    // One read can hold part of a command or several of them, so the bytes are gathered in m_input
    // and cut at line breaks.
    void readCommands()
    {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) { // the test went away
            // At end of input the descriptor stays readable, so the notifier would keep firing
            // until the event loop ended.
            m_stdin.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_input.append(buf, n);
        qsizetype nl;
        while ((nl = m_input.indexOf('\n')) >= 0) {
            const QJsonObject command = QJsonDocument::fromJson(m_input.left(nl)).object();
            // Removed before the command runs, because run() can wait for a connection while
            // events are handled, and a nested call must not find the same line again.
            m_input.remove(0, nl + 1);
            run(command);
        }
    }

    void run(const QJsonObject &command)
    {
        const QString what = command["do"].toString();
        if (what == "connect") {
            // The answer has to be in place before the click below, since the nickname prompt
            // opens inside that click.
            m_dialogs.answers = {{command["nickname"].toString(), true, {}}};
            replaceText(m_form.Edit1, QStringLiteral("127.0.0.1"));
            replaceText(m_form.Edit2, QString::number(command["port"].toInt()));
            // The click returns once the nickname prompt has been answered.
            QTest::mouseClick(m_form.Button2, Qt::LeftButton);
            const bool up = waitUntil([this] { return m_form.session()->active(); }, kWaitMs);
            report({{"event", up ? "connected" : "not connected"}});
        } else if (what == "send") {
            const TForm1::ChannelPage &c = m_form.channels()[size_t(command["channel"].toInt())];
            m_form.PageControl1->setCurrentWidget(c.page);
            typeText(c.compose, command["text"].toString());
            QTest::keyClick(c.compose, Qt::Key_Return);
            // This says only that the keys were handled. Delivery is judged by the test, from the
            // receiver's line and the bytes seen by the peer.
            report({{"event", "sent"}});
        } else if (what == "dump") {
            QJsonArray lists, boxes;
            for (const auto &c : m_form.channels())
                lists.append(linesOf(c.list));
            for (const QString &b : m_dialogs.boxTexts())
                boxes.append(b);
            report({{"event", "dump"}, {"lists", lists}, {"title", m_form.windowTitle()},
                    {"raw", m_form.Label6->fullText()}, {"boxes", boxes}});
        } else if (what == "quit") {
            QCoreApplication::quit();
        }
    }

    // Selecting the old text first makes the typed text replace it instead of being added to it.
    static void replaceText(QLineEdit *edit, const QString &text)
    {
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        typeText(edit, text);
    }

    TForm1 m_form;
    Dialogs m_dialogs;
    QSocketNotifier m_stdin;
    // Bytes read but not yet run; an unfinished command waits here for its line break.
    QByteArray m_input;
};

int clientRole(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ClientRole role;
    return QApplication::exec();
}

// --- the test side -----------------------------------------------------------------------------

class Client {
public:
    // Starts this same program in its client role and turns its output into events. The call
    // returns without waiting, so a caller must wait for "ready" before relying on the window.
    explicit Client(const QString &name) : m_name(name)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The client's window is drawn in memory, so it needs no display of its own and cannot
        // take the focus from another window.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_output += m_process.readAllStandardOutput();
            qsizetype nl;
            while ((nl = m_output.indexOf('\n')) >= 0) {
                const QByteArray line = m_output.left(nl);
                m_output.remove(0, nl + 1);
                // Other output of the process, without the mark, is dropped here.
                if (line.startsWith('@'))
                    events.append(QJsonDocument::fromJson(line.mid(1)).object());
            }
        });
        m_process.start(QCoreApplication::applicationFilePath(), {"--client-role"});
    }
    ~Client()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    void command(const QJsonObject &c) { m_process.write(QJsonDocument(c).toJson(QJsonDocument::Compact) + "\n"); }

    // The first event of that kind from index `from` on that matches, waiting for it.
    std::optional<QJsonObject> waitFor(const QString &event, qsizetype from = 0,
                                       const std::function<bool(const QJsonObject &)> &match = {})
    {
        std::optional<QJsonObject> found;
        // Events already received are searched first, then the new ones as they arrive. A client
        // that has ended stops the wait at once, and the result is then empty, as it is after a
        // timeout.
        waitUntil([&] {
            for (qsizetype i = from; i < events.size(); ++i)
                if (events[i]["event"] == event && (!match || match(events[i]))) {
                    found = events[i];
                    return true;
                }
            return m_process.state() == QProcess::NotRunning;
        }, kWaitMs);
        return found;
    }

    QJsonObject dump()
    {
        // The position is taken before the command goes out, so the reply to an earlier dump
        // cannot be returned in place of this one. A failed wait gives an empty object.
        const qsizetype from = events.size();
        command({{"do", "dump"}});
        return waitFor("dump", from).value_or(QJsonObject());
    }

    bool quit()
    {
        // True only for a client that ended by itself with code 0 in time; a crash or a timeout
        // gives false.
        command({{"do", "quit"}});
        return m_process.waitForFinished(kWaitMs) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }

    QString name() const { return m_name; }
    // Events are only appended, so a size noted earlier stays valid as the starting index for
    // waitFor().
    QList<QJsonObject> events;

private:
    QString m_name;
    QProcess m_process;
    QByteArray m_output;
};

// A missing key or a value that is not an array gives an empty list.
QStringList strings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &s : v.toArray())
        out << s.toString();
    return out;
}

const QString kEcho = QStringLiteral("Я>");

} // namespace

// The slots run in the order written and share one relay and one pair of clients. The message rows
// need the connections made by the nickname test, and each row adds to the lists left by the one
// before.
class TestTwoClients : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system pick a free port, so the number has to be read from the relay's
        // first line of output.
        m_relay.start(QStringLiteral(TAGCHAT_RELAY_EXE), {"--port", "0"});
        QVERIFY(m_relay.waitForStarted(kWaitMs));
        QVERIFY(waitUntil([&] { return m_relay.canReadLine(); }, kWaitMs));
        const QString first = QString::fromLocal8Bit(m_relay.readLine()).trimmed();
        QVERIFY2(first.startsWith("listening on 127.0.0.1 port "), qPrintable(first));
        m_port = quint16(first.section(' ', -1).toUInt());
        QVERIFY(m_port != 0);

        m_peer.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(m_peer.waitForConnected(kWaitMs));
        connect(&m_peer, &QTcpSocket::readyRead, this, [this] { m_seen += m_peer.readAll(); });
        // A finished TCP connection does not yet mean that the relay has accepted it. Waiting for
        // its log line puts the peer on the relay before a client can send, so no early bytes are
        // missed.
        QVERIFY(waitUntil([&] { return relayLogHas("(1 connected)"); }));

        m_a = std::make_unique<Client>("A");
        m_b = std::make_unique<Client>("B");
        QVERIFY(m_a->waitFor("ready"));
        QVERIFY(m_b->waitFor("ready"));
    }

    // Each nickname goes out as typed, in Windows-1251, after the presence message.
    void nicknamesReachTheRelayAsWindows1251()
    {
        struct { Client *client; QString nickname; } joins[] = {{m_a.get(), "Петя"}, {m_b.get(), "Вася Ёлкин"}};
        for (const auto &j : joins) {
            const qsizetype from = j.client->events.size();
            // Emptied before each join, so the comparison below covers the bytes of this client
            // alone, and anything extra makes it fail.
            m_seen.clear();
            j.client->command({{"do", "connect"}, {"port", m_port}, {"nickname", j.nickname}});
            QVERIFY(j.client->waitFor("connected", from));
            // For "Петя" this is the 13 ASCII bytes of the two tags followed by CF E5 F2 FF.
            const QByteArray expected = "#online#nickn" + platform::encode1251(j.nickname);
            QVERIFY2(waitUntil([&] { return m_seen == expected; }), m_seen.toHex(' ').constData());
        }
        // The check above uses the program's own encoder to build the expected bytes, so here the
        // encoder is held to bytes written out by hand.
        QCOMPARE(platform::encode1251(u"Вася Ёлкин"), QByteArray("\xC2\xE0\xF1\xFF \xA8\xEB\xEA\xE8\xED"));
        // B joined after A, so A has B's messages in its first list (any other tag files there);
        // B, having joined second, has nothing.
        QVERIFY(m_a->waitFor("line", 0, [](const QJsonObject &e) { return e["text"].toString().endsWith("Вася Ёлкин"); }));
        const QJsonObject b = m_b->dump();
        QCOMPARE(strings(b["lists"][0]), QStringList());
        QCOMPARE(b["title"].toString(), QStringLiteral("Client подключено"));
    }

    // A line sent on a page is filed under the same channel by the other client, as the sender
    // typed it, and the sender sees its own echo.
    void lineSentIsFiledUnderItsChannel_data()
    {
        QTest::addColumn<bool>("fromA");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("text");
        QTest::newRow("A, channel 3, Cyrillic") << true << 2 << "Всем привет! Ёжик, № 3, «ура»";
        QTest::newRow("B, channel 3, markup") << false << 2 << "<b>x</b> & <i>не жирно</i>";
        QTest::newRow("B, channel 1") << false << 0 << "Принято, Петя.";
        QTest::newRow("A, channel 2, spaces") << true << 1 << "  два  пробела  ";
    }
    void lineSentIsFiledUnderItsChannel()
    {
        QFETCH(bool, fromA);
        QFETCH(int, channel);
        QFETCH(QString, text);
        Client &from = fromA ? *m_a : *m_b;
        Client &to = fromA ? *m_b : *m_a;
        const QJsonObject senderBefore = from.dump(), receiverBefore = to.dump();
        // Noted after both dumps, so the waits below look only at events caused by this message.
        const qsizetype fromEvents = from.events.size(), toEvents = to.events.size();
        m_seen.clear();

        from.command({{"do", "send"}, {"channel", channel}, {"text", text}});
        QVERIFY(from.waitFor("sent", fromEvents));
        const auto filed = to.waitFor("line", toEvents);
        QVERIFY(filed);
        QCOMPARE((*filed)["channel"].toInt(), channel);
        QCOMPARE((*filed)["text"].toString(), text);
        // The bytes that travelled: the channel's tag and the text in Windows-1251, one message.
        const QByteArray wire = chatTag(channel) + platform::encode1251(text);
        // TCP may deliver the message in pieces, so the wait goes on until the whole of it has
        // gathered in m_seen.
        QVERIFY2(waitUntil([&] { return m_seen == wire; }), m_seen.toHex(' ').constData());

        const QJsonObject sender = from.dump(), receiver = to.dump();
        // strings() returns a new list, so adding the echo to it leaves the earlier dump
        // untouched. For "Принято, Петя." the added line is "Я>Принято, Петя.".
        QCOMPARE(strings(sender["lists"][channel]), strings(senderBefore["lists"][channel]) << kEcho + text);
        QCOMPARE(strings(receiver["lists"][channel]), strings(receiverBefore["lists"][channel]) << text);
        for (int other = 0; other < 3; ++other) {
            if (other == channel)
                continue;
            QCOMPARE(strings(sender["lists"][other]), strings(senderBefore["lists"][other]));
            QCOMPARE(strings(receiver["lists"][other]), strings(receiverBefore["lists"][other]));
        }
        // The receiver shows the whole block and flashes its caption; the sender's are unchanged.
        QCOMPARE(receiver["raw"].toString(), QString::fromLatin1(chatTag(channel)) + text);
        QCOMPARE(receiver["title"].toString(), kAlert);
        // An unchanged raw label shows that the sender's own message did not come back to it as a
        // received block.
        QCOMPARE(sender["raw"], senderBefore["raw"]);
        QCOMPARE(strings(sender["boxes"]), QStringList());
        QCOMPARE(strings(receiver["boxes"]), QStringList());
    }

    void cleanupTestCase()
    {
        // The clients leave first, while the relay is still up, so that their exit is not mixed
        // with a lost connection.
        if (m_a)
            QVERIFY(m_a->quit());
        if (m_b)
            QVERIFY(m_b->quit());
        m_a.reset();
        m_b.reset();
        if (m_relay.state() != QProcess::NotRunning) {
            m_relay.terminate();
            if (!m_relay.waitForFinished(kWaitMs)) {
                m_relay.kill();
                m_relay.waitForFinished(kWaitMs);
            }
        }
    }

private:
    // Channels count from 0 in the test and from 1 on the wire, so channel 2 gives "#chat3".
    static QByteArray chatTag(int channel) { return "#chat" + QByteArray::number(channel + 1); }

    bool relayLogHas(const QString &text)
    {
        // Reading drains the process's buffer, so the output is kept in m_relayLog; a phrase split
        // between two reads is still found.
        m_relayLog += QString::fromLocal8Bit(m_relay.readAllStandardOutput());
        return m_relayLog.contains(text);
    }

    QProcess m_relay;
    QString m_relayLog;
    quint16 m_port = 0;
    QTcpSocket m_peer;
    // Bytes the peer has received since the last clear().
    QByteArray m_seen;
    std::unique_ptr<Client> m_a, m_b;
};

int main(int argc, char *argv[])
{
    // Decided before a QApplication exists, because clientRole() creates its own and a process may
    // have only one.
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--client-role") == 0)
            return clientRole(argc, argv);
    QApplication app(argc, argv);
    TestTwoClients test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_two_clients.moc"
