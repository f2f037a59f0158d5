#pragma once
// The relay: every block one client sends goes, unchanged, to every other client (and back to
// the sender too with echo on). It never looks inside the bytes.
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

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return server_.errorString(); }
    QHostAddress serverAddress() const { return server_.serverAddress(); }
    quint16 serverPort() const { return server_.serverPort(); }

    int clientCount() const { return int(clients_.size()); }

signals:
    // One line for the log (no newline). Never contains message bytes.
    void logLine(const QString &line);

private:
    struct Client {
        QTcpSocket *socket;
        quint64 id;
    };

    void acceptPending();
    void forwardFrom(QTcpSocket *from);
    void onDisconnected(QTcpSocket *socket);
    void drop(const Client &client, qint64 waiting);
    qsizetype indexOf(const QTcpSocket *socket) const;

    QTcpServer server_;
    QList<Client> clients_; // in order of arrival
    quint64 nextId_ = 1;
    bool echo_ = false;
};

} // namespace relay
