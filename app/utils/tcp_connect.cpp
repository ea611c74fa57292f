#include "utils/tcp_connect.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <chrono>

#include <QCoro/QCoroSignal>

namespace TcpConnect {

QCoro::Task<bool> connectWithin(QTcpSocket *socket, QString host, int port, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Not a port: quint16 would wrap it onto another one.
    if (port < 1 || port > 65535)
        co_return false;
    socket->connectToHost(host, quint16(port));
    for (;;) {
        const QAbstractSocket::SocketState state = socket->state();
        if (state == QAbstractSocket::ConnectedState)
            co_return true;
        if (state == QAbstractSocket::UnconnectedState)
            co_return false;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            socket->abort();
            co_return false;
        }
        co_await qCoro(socket, &QAbstractSocket::stateChanged, std::chrono::milliseconds(left));
    }
}

} // namespace TcpConnect
