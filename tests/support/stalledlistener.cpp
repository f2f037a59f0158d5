/*
 * The constructor binds a loopback socket to a port the system picks and uses up its queue with
 * m_filler; ok() tells whether every step worked.
 */
#include "stalledlistener.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

StalledListener::StalledListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_fd, 0) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return;
    m_port = ntohs(addr.sin_port);
    // A backlog of 0 holds one finished connection; the filler takes that place.
    m_filler.connectToHost(QHostAddress::LocalHost, m_port);
    m_ok = m_filler.waitForConnected(2000);
}

StalledListener::~StalledListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Blocks while the queue is empty; the first call takes the filler's connection, and nothing here
// closes the descriptor it returns.
int StalledListener::acceptOne() { return ::accept(m_fd, nullptr, nullptr); }
