#pragma once
// A raw HTTP/1.1 client for the share servers (paths go out exactly as written,
// so ".." and odd encodings reach the server unnormalised), and the channel.
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "host/zintra_proxy_plugin.h"
#include "support/test_env.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace sharetest {

struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray headers;
};

inline Reply request(const QString &host, quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                     const QMap<QByteArray, QByteArray> &headers = {})
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(3000))
        return {};
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: " + host.toLatin1() + ':' + QByteArray::number(port) + "\r\nConnection: close\r\n";
    for (auto it = headers.begin(); it != headers.end(); ++it)
        out += it.key() + ": " + it.value() + "\r\n";
    if (!body.isEmpty() || method == "PUT")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n" + body;
    socket.write(out);
    QByteArray in;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        in += socket.readAll();
    }
    in += socket.readAll();
    const qsizetype split = in.indexOf("\r\n\r\n");
    if (split < 0)
        return {};
    Reply reply;
    reply.headers = in.left(split);
    reply.body = in.mid(split + 4);
    reply.status = reply.headers.mid(9, 3).toInt();
    return reply;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void registerPlugin()
{
    static bool done = false;
    if (!std::exchange(done, true))
        ZintraProxyPlugin::registerWithRegistrar(engine::PluginRegistry::instance().registrarForPlugin("ZintraProxyPlugin"));
}

inline QVariant invoke(const char *method, const QVariant &args = {})
{
    static engine::MethodChannel channel(QString::fromLatin1(ZintraProxyPlugin::kChannelName));
    return testenv::await(channel.invokeMethod(QString::fromLatin1(method), args));
}

} // namespace sharetest
