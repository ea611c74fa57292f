#pragma once
// The TCP connect time of one server, for the server page's latency badges.
#include <QString>

#include <QCoro/QCoroTask>

namespace ServerLatency {

inline constexpr int kConnectTimeoutMs = 6000;

// Whole milliseconds from the start of the connect (name resolution included)
// until it is established; -1 when it is refused, unresolvable or not done in time.
// The connect goes direct: the measured server is the proxy, never behind it.
QCoro::Task<int> connectTimeMs(QString host, int port, int timeoutMs = kConnectTimeoutMs);

// The badge's value: the connect time integer-divided by 3.
inline int badgeValue(qint64 connectMs) { return int(connectMs / 3); }

} // namespace ServerLatency
