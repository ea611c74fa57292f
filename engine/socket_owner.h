#pragma once
// The user that owns the other end of a TCP connection made on this machine.
// The kernel knows it: its socket table lists each socket's owner. So a server
// on loopback can tell the processes of its own user from those of another.
#include "engine/export.h"
#include <QHostAddress>
#include <QList>

#include <optional>
#include <sys/types.h>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

// The owner of the socket at peer:peerPort that is connected to local:localPort,
// asked of the kernel's socket diagnostics (an exact lookup), else read from
// /proc/net/tcp or tcp6; nothing when neither knows it.
std::optional<uint> tcpPeerOwner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort);

// The same from /proc/net/tcp and tcp6 only: a scan of every socket, where the
// diagnostics cannot be asked.
std::optional<uint> tcpPeerOwnerFromProcTable(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort);

// The processes that hold the socket at peer:peerPort connected to
// local:localPort, among those whose descriptors this process may read (its
// own user's, or everyone's for root); empty when none is found. A user's
// uid tells whose program it is; this tells which program.
QList<pid_t> tcpPeerProcesses(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort);

} // namespace engine

QUORVIX_ENGINE_API_END
