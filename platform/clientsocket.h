#pragma once
// A non-blocking, event-driven TCP client in the shape the window expects: Address, Port and
// Active properties, a send call, and OnConnect / OnDisconnect / OnRead events. It knows nothing
// of windows; errors that arise outside a call go to the application's error report.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QTcpSocket;

namespace platform {

class ClientSocket : public QObject {
    Q_OBJECT
public:
    using Event = std::function<void(ClientSocket &)>;

    explicit ClientSocket(QObject *parent = nullptr);
    ~ClientSocket() override;

    QString Address() const { return m_address; }
    void setAddress(const QString &address);

    qint32 Port() const { return m_port; }
    void setPort(qint32 port);

    // True from the moment a connect completes until the disconnection is reported.
    bool Active() const { return m_active; }
    void setActive(bool active);

    // A connect has been started and has not yet completed or failed.
    bool Connecting() const { return m_connecting; }

    // Sends the bytes as one message. Nothing is lost: what the system cannot take yet is kept
    // and goes out in order. Does nothing when not connected.
    void SendText(const QByteArray &bytes);

    // Everything received and not yet taken.
    QByteArray ReceiveText();

    // Bytes handed to SendText that the system has not taken yet.
    qint64 pendingOutput() const;

    Event OnConnect;
    Event OnDisconnect;
    Event OnRead;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startConnect();
    void dropConnection(QTcpSocket *connection);
    void watchNotifiers();
    void onConnected();
    void onReadyRead();
    void onErrorOccurred(int error);
    void onDisconnected();
    void endConnection(const QString &report);
    void closedByPeerWithOutputQueued();
    QString socketErrorText(int number, const char *api) const;
    void raise(const Event &event);

    QString m_address;
    qint32 m_port = 0;
    bool m_active = false;
    bool m_connecting = false;
    bool m_resetSeen = false;

    // Errors met inside our own calls are raised from those calls instead of reported.
    enum class Inside { Nothing, Activation, Send } m_inside = Inside::Nothing;
    int m_errorInside = -1;

    QPointer<QTcpSocket> m_connection;
};

} // namespace platform
