#pragma once
// A TCP connect that ends as soon as the connect succeeds, fails (refused, name
// not resolved) or its time-out passes: QCoro's waitForConnected only notices
// success, so a refused port would cost the whole time-out.
#include <QCoro/QCoroTask>
#include <QString>

class QTcpSocket;

namespace TcpConnect {

// socket must outlive the task; it is aborted when the time-out passes. A port
// outside 1 to 65535 fails at once.
QCoro::Task<bool> connectWithin(QTcpSocket *socket, QString host, int port, int timeoutMs);

} // namespace TcpConnect
