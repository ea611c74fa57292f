#pragma once
// Where the kernel refuses a socket filter on a TCP listener to a process
// without privilege, the kit's loopback listeners stay open to any program on
// this machine. Each connection the kit accepts is then checked before the kit
// reads from it: the kit's import of accept() is pointed at a check that closes
// any connection to a watched port that no admission lets in, and fails that
// accept as a connection aborted, which the kit takes in its stride.
#include <QtGlobal>

#include <functional>

namespace share::kitaccept {

// Whether the kit's accept() goes through the check; routes it there on the
// first call. False when the kit's import of accept() cannot be found.
bool install();

// A connection to 127.0.0.1:port is kept only when admit says yes to the port
// it comes from (127.0.0.1 too); connections to other ports pass unchecked.
void watch(quint16 port, std::function<bool(quint16 from)> admit);
void unwatch(quint16 port);

} // namespace share::kitaccept
