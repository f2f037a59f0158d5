#pragma once
// A listener whose accept queue is full, so a new connect to it stays pending (the system drops
// its SYN and retries later) until release() makes room.
#include <QTcpSocket>

class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    quint16 port() const { return m_port; }
    bool ok() const { return m_ok; }
    // Makes room in the queue; returns the descriptors of what it took off it.
    int acceptOne();

private:
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_ok = false;
    QTcpSocket m_filler;
};
