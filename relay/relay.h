#pragma once
// The relay: every block one client sends goes, unchanged, to every other client (and back to
// the sender too with echo on). In plain mode it never looks inside the bytes.
//
// Names mode (the demo): each block's first six bytes are read as its tag, the rest is never
// decoded or changed:
//   "#online"...            not passed on
//   "#nickn" name           not passed on; the client's name from now on (an empty one changes
//                           nothing); the others get "*** name вошёл" the first time and
//                           "*** old теперь name" when it changes
//   tag text                passed on as tag + name + "> " + text, "?" standing for a client
//                           that has given no name yet
//   a block shorter than a tag, passed on unchanged
// and when a named client leaves, the others get "*** name вышел". Notices go on the first
// channel, "#chat1"; all of their text is Windows-1251, as the clients' own.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace relay {

class Relay : public QObject
{
    Q_OBJECT
public:
    // A client with more than this waiting to be sent to it is cut off, so one that stops reading
    // can neither hold up the others nor make the relay grow without bound.
    static constexpr qint64 kMaxPendingBytes = 64 * 1024 * 1024;

    explicit Relay(QObject *parent = nullptr);
    ~Relay() override;

    void setEcho(bool on) { echo_ = on; }
    bool echo() const { return echo_; }
    void setNames(bool on) { names_ = on; }
    bool names() const { return names_; }

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return server_.errorString(); }
    QAbstractSocket::SocketError serverError() const { return server_.serverError(); }
    QHostAddress serverAddress() const { return server_.serverAddress(); }
    quint16 serverPort() const { return server_.serverPort(); }

    int clientCount() const { return int(clients_.size()); }
    // Reads taken in from all clients so far: a sender can tell its block was taken in alone,
    // not joined with the one it sends next.
    quint64 blocksReceived() const { return blocksReceived_; }

signals:
    // One line for the log (no newline). Never contains message bytes.
    void logLine(const QString &line);

private:
    struct Client {
        QTcpSocket *socket;
        quint64 id;
        bool named = false;
        QByteArray nickname;
    };

    void acceptPending();
    void forwardFrom(QTcpSocket *from);
    void forwardNamed(qsizetype index, const QByteArray &block);
    // Writes to every connected client but `except`; cuts off those that stop reading.
    void broadcast(const QByteArray &bytes, const QTcpSocket *except);
    void onDisconnected(QTcpSocket *socket);
    void drop(const Client &client, qint64 waiting);
    void leave(const Client &client);
    qsizetype indexOf(const QTcpSocket *socket) const;

    QTcpServer server_;
    QList<Client> clients_; // in order of arrival
    quint64 nextId_ = 1;
    quint64 blocksReceived_ = 0;
    bool echo_ = false;
    bool names_ = false;
};

} // namespace relay
