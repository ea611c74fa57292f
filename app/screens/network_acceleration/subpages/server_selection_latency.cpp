#include "screens/network_acceleration/subpages/server_selection_latency.h"

#include "utils/tcp_connect.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace ServerLatency {

QCoro::Task<int> connectTimeMs(QString host, int port, int timeoutMs)
{
    if (host.isEmpty() || port <= 0 || port > 65535)
        co_return -1;
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer clock;
    clock.start();
    const bool connected = co_await TcpConnect::connectWithin(&socket, host, port, timeoutMs);
    const qint64 elapsed = clock.elapsed();
    socket.abort();
    co_return connected ? int(elapsed) : -1;
}

} // namespace ServerLatency
