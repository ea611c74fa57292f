#include "screens/network_acceleration/subpages/server_selection_latency.h"

#include "engine/completion.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

namespace ServerLatency {

QCoro::Task<int> connectTimeMs(QString host, int port, int timeoutMs)
{
    if (host.isEmpty() || port <= 0 || port > 65535)
        co_return -1;
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QTimer timeout;
    timeout.setSingleShot(true);
    engine::Completion<bool> done;
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [done] { done.complete(true); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [done](QAbstractSocket::SocketError) { done.complete(false); });
    QObject::connect(&timeout, &QTimer::timeout, &socket, [done] { done.complete(false); });
    QElapsedTimer clock;
    clock.start();
    timeout.start(timeoutMs);
    socket.connectToHost(host, quint16(port));
    const bool connected = co_await done;
    const qint64 elapsed = clock.elapsed();
    socket.abort();
    co_return connected ? int(elapsed) : -1;
}

} // namespace ServerLatency
