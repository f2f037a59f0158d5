// tagchat-relay: a local relay for trying the client and for end-to-end tests.
//
// Standard output, one line per event, written at once or, while nobody takes them, dropped and
// counted ("… N log lines dropped"): the log never holds up the relay. The first line is always
//     listening on ADDRESS port PORT
// (with --port given, PORT is the last word, handy with --port 0; without it, a note in
// parentheses follows where port 777 could not be bound and 7777 was taken). Then connects,
// disconnects and dropped clients, never message contents or nicknames. Errors go to standard
// error; bad arguments or a failed listen exit with 2.
#include "relay.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <optional>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int kUsageExit = 2;
// Where the client looks by default. Binding it takes root or a capability on Linux; a user
// without either gets the unprivileged port instead, and is told which.
constexpr quint16 kDefaultPort = 777;
constexpr quint16 kUnprivilegedPort = 7777;

void printLine(std::FILE *to, const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// Plain decimal 0..65535; no sign, spaces or hex, so a typo is an error rather than a surprise.
std::optional<quint16> parsePort(const QString &text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    uint value = 0;
    for (const QChar ch : text) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + uint(ch.unicode() - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return quint16(value);
}

std::optional<QHostAddress> parseAddress(const QString &text)
{
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(text))
        return std::nullopt;
    return address;
}

#ifdef Q_OS_UNIX
// The event log on standard output. Nobody has to read it: a full pipe or a paused terminal must
// not stall the relay, so the descriptor is non-blocking and a line that cannot go out now is
// dropped and counted; the count goes out as soon as there is room again.
class Log
{
public:
    Log()
    {
        flags_ = ::fcntl(STDOUT_FILENO, F_GETFL);
        if (flags_ != -1)
            ::fcntl(STDOUT_FILENO, F_SETFL, flags_ | O_NONBLOCK);
    }
    // The descriptor may be shared with a shell that expects it blocking.
    ~Log()
    {
        if (flags_ != -1)
            ::fcntl(STDOUT_FILENO, F_SETFL, flags_);
    }
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    void line(const QString &text)
    {
        flush();
        if (!pending_.isEmpty()) {
            ++dropped_;
            return;
        }
        pending_ = text.toLocal8Bit() + '\n';
        flush();
    }

    // Also called from a timer, so the count of dropped lines is told without waiting for news.
    void flush()
    {
        for (;;) {
            if (pending_.isEmpty()) {
                if (dropped_ == 0)
                    return;
                pending_ = QStringLiteral("\u2026 %1 log lines dropped\n").arg(dropped_).toLocal8Bit();
                dropped_ = 0;
            }
            const ssize_t n = ::write(STDOUT_FILENO, pending_.constData(), size_t(pending_.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Gone for good (no reader): nothing will ever take the lines.
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    pending_.clear();
                return;
            }
            pending_.remove(0, qsizetype(n)); // a line half out finishes first, so lines never mix
        }
    }

private:
    QByteArray pending_;
    quint64 dropped_ = 0;
    int flags_ = -1;
};

// Signals only poke a pipe; the event loop does the quitting.
int signalPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void quitOnSignals(QCoreApplication &app)
{
    // A log reader that goes away must not take the relay with it.
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe(signalPipe) != 0)
        return;
    for (int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        app.quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
#endif

// Why listening failed, as the user can act on it.
QString listenFailure(const relay::Relay &relay, const QHostAddress &address, quint16 port)
{
    QString message = QStringLiteral("cannot listen on %1 port %2: %3")
                          .arg(address.toString())
                          .arg(port)
                          .arg(relay.errorString());
    switch (relay.serverError()) {
    case QAbstractSocket::AddressInUseError:
        message += QStringLiteral(" (another program, perhaps another relay, listens there; choose another --port)");
        break;
    case QAbstractSocket::SocketAccessError:
        if (port != 0 && port < 1024)
            message += QStringLiteral(" (ports below 1024 need root or the CAP_NET_BIND_SERVICE capability; use "
                                      "1024 or above)");
        break;
    case QAbstractSocket::SocketAddressNotAvailableError:
        message += QStringLiteral(" (not an address of this machine)");
        break;
    default:
        break;
    }
    return message;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    // Qt's plain poll() loop instead of GLib's: it serves a room of hundreds of clients with
    // markedly less delay (tagchat-relay-bench, relay-crowd-p99).
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tagchat-relay"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAGCHAT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Passes every block one client sends, unchanged, to every other connected client\n"
        "(with --names: under the sender's nickname).\n"
        "For trying tagchat and for tests. The first line of output is\n"
        "\"listening on ADDRESS port PORT\" (without --port, where port 777 could not be\n"
        "bound and 7777 was taken instead, a note in parentheses follows).\n"
        "Memory: the relay holds at most 256 MB of messages, each block once however many\n"
        "it goes to. A sender is held back (not read from) while a client that reads (it took\n"
        "something in the last 0.75 s) has more than 4 MB waiting, while any client has more\n"
        "than 64 MB waiting, or while the relay is at its bound; a client that has read nothing\n"
        "for 3 s with more than 64 MB waiting is cut off. A client that closes only its\n"
        "sending side keeps receiving until it closes (or 30 s with nothing for it); out of\n"
        "file descriptors, such clients with nothing waiting go first, and new clients wait\n"
        "until one is free."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("Address to listen on: an IPv4 or IPv6 address of this "
                                                         "machine, or localhost (default 127.0.0.1)."),
                                          QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on, 0 to 65535; 0 picks a free one "
                                                       "(default 777, where tagchat looks; where it cannot be "
                                                       "bound, as without root, 7777, and the first line says so)."),
                                        QStringLiteral("port"));
    const QCommandLineOption echoOption(QStringLiteral("echo"),
                                        QStringLiteral("Also send each block back to its sender (default off)."));
    const QCommandLineOption namesOption(
        QStringLiteral("names"),
        QStringLiteral("Show who speaks: each message goes out as its tag + the sender's nickname + \"> \" + "
                       "its text; comings, nickname changes and leavings are told on the first channel; "
                       "\"#online\" and \"#nickn\" are not passed on (default off: every block passes "
                       "unchanged)."));
    parser.addOption(listenOption);
    parser.addOption(portOption);
    parser.addOption(echoOption);
    parser.addOption(namesOption);

    const QString name = QCoreApplication::applicationName();
    if (!parser.parse(QCoreApplication::arguments())) {
        printLine(stderr, QStringLiteral("%1: %2 Try --help.").arg(name, parser.errorText()));
        return kUsageExit;
    }
    // A repeated option would silently take its last value: say so instead.
    for (const QCommandLineOption &option : {listenOption, portOption, echoOption, namesOption}) {
        qsizetype seen = 0;
        for (const QString &given : parser.optionNames())
            seen += option.names().contains(given) ? 1 : 0;
        if (seen > 1) {
            printLine(stderr, QStringLiteral("%1: option '--%2' given more than once. Try --help.")
                                  .arg(name, option.names().constFirst()));
            return kUsageExit;
        }
    }
    // --help-all too: the parser lists it, and it must not start a relay.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        printLine(stderr, QStringLiteral("%1: unexpected argument '%2'. Try --help.")
                              .arg(name, parser.positionalArguments().constFirst()));
        return kUsageExit;
    }
    const bool portGiven = parser.isSet(portOption);
    std::optional<quint16> port = kDefaultPort;
    if (portGiven) {
        const QString portText = parser.value(portOption);
        port = parsePort(portText);
        if (!port) {
            printLine(stderr, QStringLiteral("%1: '%2' is not a port number (0 to 65535)").arg(name, portText));
            return kUsageExit;
        }
    }
    const QString addressText = parser.value(listenOption);
    const std::optional<QHostAddress> address = parseAddress(addressText);
    if (!address) {
        printLine(stderr, QStringLiteral("%1: '%2' is not an IP address").arg(name, addressText));
        return kUsageExit;
    }

    relay::Relay relay;
    relay.setEcho(parser.isSet(echoOption));
    relay.setNames(parser.isSet(namesOption));
    QString note;
    if (!relay.listen(*address, *port)) {
        QString message = listenFailure(relay, *address, *port);
        // Only the default gives way, and only to a missing privilege: a relay already on 777 is
        // where the client looks, and an address that is not this machine's is so on any port.
        const bool fallBack = !portGiven && relay.serverError() == QAbstractSocket::SocketAccessError;
#ifdef Q_OS_UNIX
        const QString why = QStringLiteral("needs root or the CAP_NET_BIND_SERVICE capability");
#else
        const QString why = QStringLiteral("cannot be bound (%1)").arg(relay.errorString());
#endif
        if (fallBack && relay.listen(*address, kUnprivilegedPort)) {
            note = QStringLiteral(" (port %1 %2: start tagchat with --port %3)")
                       .arg(kDefaultPort)
                       .arg(why)
                       .arg(kUnprivilegedPort);
        } else {
            if (fallBack)
                message += QStringLiteral("; nor on port %1: %2")
                               .arg(kUnprivilegedPort)
                               .arg(listenFailure(relay, *address, kUnprivilegedPort)
                                        .section(QStringLiteral(": "), 1));
            printLine(stderr, QStringLiteral("%1: %2").arg(name, message));
            return kUsageExit;
        }
    }
    printLine(stdout, QStringLiteral("listening on %1 port %2%3")
                          .arg(relay.serverAddress().toString())
                          .arg(relay.serverPort())
                          .arg(note));

#ifdef Q_OS_UNIX
    quitOnSignals(app);
    // From here on nothing waits for whoever reads the log.
    Log log;
    QObject::connect(&relay, &relay::Relay::logLine, &app, [&log](const QString &line) { log.line(line); });
    QTimer flusher;
    QObject::connect(&flusher, &QTimer::timeout, &app, [&log] { log.flush(); });
    flusher.start(200);
    const int rc = QCoreApplication::exec();
    log.line(QStringLiteral("stopped"));
#else
    QObject::connect(&relay, &relay::Relay::logLine, &app, [](const QString &line) { printLine(stdout, line); });
    const int rc = QCoreApplication::exec();
    printLine(stdout, QStringLiteral("stopped"));
#endif
    return rc;
}
