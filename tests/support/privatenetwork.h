// A network namespace of the process's own: fixed ports are free there, and nothing of the
// machine's (its ports, its routes) is touched.
#pragma once

#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

// Moves this process into a fresh network namespace and runs `setup` there (a shell command; by
// default it brings the loopback up). Called before any thread starts. Returns why it could not,
// or an empty text.
inline QString enterPrivateNetwork(const char *setup = "ip link set lo up")
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a network namespace of its own");
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (std::system(setup) != 0)
        return QStringLiteral("could not set up the namespace with ip (%1)").arg(QString::fromLocal8Bit(setup));
    return {};
}
