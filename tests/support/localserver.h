#pragma once
// A real TCP peer on 127.0.0.1 (or ::1) for the tests: accepts connections, records every read, sends,
// closes, resets, or stops reading on demand.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

class LocalServer : public QObject {
    Q_OBJECT
public:
    LocalServer();
    // On another loopback address (::1) or a given port; isListening() says whether it could.
    LocalServer(const QHostAddress &address, quint16 port);
    bool isListening() const { return m_server.isListening(); }
    ~LocalServer() override;
    quint16 port() const { return m_server.serverPort(); }
    QString portText() const { return QString::number(port()); }

    // The newest accepted connection.
    QTcpSocket *peer() const { return m_peers.isEmpty() ? nullptr : m_peers.last().data(); }
    int connectionCount() const { return int(m_peers.size()); }

    // Every read the server made on the newest connection, and all of it together (kept as the
    // reads come, so tests can poll it cheaply).
    const QList<QByteArray> &reads() const { return m_reads; }
    const QByteArray &received() const { return m_received; }
    void clearReads();

    bool waitForConnection(int count = 1, int ms = 5000);
    bool waitForReceived(const QByteArray &expected, int ms = 5000);
    bool waitForPeerClosed(int ms = 5000);
    bool peerClosed() const { return m_peerClosed; }

    void send(const QByteArray &block);
    void closePeer();  // orderly close
    void resetPeer();  // RST instead of FIN
    void setReading(bool reading);

    // From now on every connection is ended as soon as its first bytes are read: the client saw
    // it up, said its first words, and lost it at once.
    enum class Ending { None, Close, Reset };
    void endEachConnection(Ending how) { m_endEach = how; }

private:
    void onNewConnection();
    void record(const QByteArray &read);
    static void reset(QTcpSocket *socket);
    QList<QPointer<QTcpSocket>> m_peers;
    QList<QByteArray> m_reads;
    QByteArray m_received;
    bool m_reading = true;
    bool m_peerClosed = false;
    Ending m_endEach = Ending::None;
    QTcpServer m_server; // last: its sockets may still signal while it is destroyed
};

// Waits until cond() holds, serving events meanwhile (looking every millisecond); false on time-out.
bool waitUntil(const std::function<bool()> &cond, int ms = 5000);

// Waits until the system has the peer's reset for the connection `descriptor`, serving no events
// meanwhile: the program's next call on it meets the reset. False on time-out.
bool waitForResetAt(qintptr descriptor, int ms = 5000);
