// The app's half of a connect against the real host plug-in, with the kestro
// stand-in as a real child process in this test's own system root.
#include "tests/core_e2e/real_host_test.h"

#include "fakes/local_backend.h"
#include "fakes/local_services.h"
#include "services/proxy_service.h"
#include "utils/endpoints.h"
#include "utils/ip_util.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/server_core_account.h"
#include "utils/server_core_manage.h"

#include <QFileInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <gtest/gtest.h>

using testenv::await;

namespace {

// One SOCKS5 greeting without authentication: true when the server accepts it.
bool socksAnswers(int port)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(500))
        return false;
    socket.write(QByteArray("\x05\x01\x00", 3));
    if (!socket.waitForBytesWritten(500))
        return false;
    while (socket.bytesAvailable() < 2)
        if (!socket.waitForReadyRead(500))
            return false;
    return socket.read(2) == QByteArray("\x05\x00", 2);
}

class ConnectE2E : public e2e::RealHostTest {};

} // namespace

TEST_F(ConnectE2E, StartServesSocksAndStopEndsIt)
{
    ProxyService &proxy = ProxyService::instance();
    EXPECT_FALSE(proxy.isRunning());
    const ServerRecord server = await(ServerCoreManager::getCurrentServer());
    ASSERT_EQ(server.value("id").toString(), "1");
    ServerRecord request = server; // takes the request as sent
    const QVariantMap reply = await(proxy.startProxy(request));
    ASSERT_TRUE(reply.value("success").toBool()) << reply.value("error").toString().toStdString();
    EXPECT_TRUE(reply.value("wait").toBool());
    EXPECT_EQ(reply.value("remotePort").toInt(), socksPort);
    EXPECT_TRUE(proxy.isRunning());

    const QString data = CommonUtil::getMydataDirectory();
    for (const QString &name : {QStringLiteral("Default.acl"), QStringLiteral("defdb/geoip.dat"), QStringLiteral("defdb/sr_proxy_list.module"),
                                QStringLiteral("http_%1.conf").arg(httpPort), QStringLiteral("proxy_config_%1.json").arg(socksPort),
                                QStringLiteral("tunconfig.json"), QStringLiteral("start_cfg.json")})
        EXPECT_TRUE(QFileInfo::exists(data + "/" + name)) << name.toStdString();
    EXPECT_EQ(request.value("appConfigPath").toString(), data + "/start_cfg.json");

    // The stand-in deciphered both files (it serves nothing otherwise) and listens on the configured port.
    ASSERT_TRUE(testenv::waitUntil([&] { return socksAnswers(socksPort); }, 10000));
    const QStringList cmdline = hosttest::commandLine(hosttest::lockedPid());
    ASSERT_GE(cmdline.size(), 6);
    EXPECT_EQ(cmdline.at(3), CommonUtil::getDeviceId()); // program, "service", background flag, macID
    EXPECT_TRUE(cmdline.join(' ').contains(QStringLiteral("tunproxy*%1*").arg(socksPort)));

    EXPECT_TRUE(await(proxy.getProxyStats()).value("success").toBool());
    EXPECT_TRUE(proxy.isRunning());

    EXPECT_TRUE(await(proxy.stopProxy()));
    EXPECT_FALSE(proxy.isRunning());
    EXPECT_TRUE(testenv::waitUntil([&] { return !socksAnswers(socksPort); }, 5000));
    EXPECT_FALSE(await(proxy.getProxyStats()).value("success").toBool());
    EXPECT_FALSE(proxy.isRunning());

    // A start after the stop works again; a second start while running answers the
    // start of the service that runs, and that service goes on.
    const QVariantMap again = await(proxy.startProxy(server));
    ASSERT_TRUE(again.value("success").toBool());
    EXPECT_TRUE(proxy.isRunning());
    const qint64 pid = hosttest::lockedPid();
    EXPECT_EQ(await(proxy.startProxy(server)), again);
    EXPECT_TRUE(proxy.isRunning());
    EXPECT_EQ(hosttest::lockedPid(), pid);
    EXPECT_TRUE(await(proxy.getProxyStats()).value("success").toBool());
    EXPECT_TRUE(proxy.isRunning());
}

// On the local stack the lookups answer as the real ones do: a request made
// directly gets the machine's own address, one through the helper stand-in's
// proxies the exit's. The toolbox's lookup then finds them different and does
// not warn that traffic may not go through the proxy.
TEST_F(ConnectE2E, TheLocalStacksLookupsTellARequestThroughTheProxyFromADirectOne)
{
    fakes::LocalBackend backend;
    backend.setOtherRoutes(&fakes::LocalServices::respond);
    ASSERT_TRUE(backend.listen());
    for (const auto &[name, address] : fakes::LocalServices::endpoints(backend.baseUrl()))
        qputenv(("QUORVIX_ENDPOINT_" + name.toUpper()).toLatin1(), address.toUtf8());
    const ServerRecord server = await(ServerCoreManager::getCurrentServer());
    ASSERT_TRUE(await(ProxyService::instance().startProxy(server)).value("success").toBool());
    ASSERT_TRUE(testenv::waitUntil([&] { return socksAnswers(socksPort); }, 10000));
    const QString direct = QString::fromLatin1(fakes::LocalServices::kDirectAddress);
    const QString exit = QString::fromLatin1(fakes::LocalServices::kExitAddress);
    struct Row {
        const char *first; // the service asked first
        bool throughProxy;
        QString address;
    } rows[] = {
        {"getipurldefault", false, direct}, {"getipurlsimple", true, exit},
        {"geoIpUrl1", false, direct},       {"geoIpUrl1", true, exit},
        {"geoIpUrl2", true, exit},          {"geoIpUrl3", true, exit},
    };
    for (const Row &row : rows) {
        const QString where = QString::fromLatin1(row.first) + (row.throughProxy ? " through the proxy" : " directly");
        const IpInfoResult info =
            await(IpUtil::getIpInfo(row.throughProxy ? socksPort : 0, nullptr, Endpoints::get(QString::fromLatin1(row.first))));
        EXPECT_TRUE(info.value("success").toBool()) << where.toStdString();
        EXPECT_EQ(info.value("ip").toString(), row.address) << where.toStdString();
        EXPECT_FALSE(info.value("city").toString().isEmpty()) << where.toStdString();
    }
    for (const char *echo : {"ipEchoUrl1", "ipEchoUrl2", "ipEchoUrl3", "ipEchoUrl4", "ipEchoUrl5"}) {
        EXPECT_EQ(await(IpUtil::getMyIp(Endpoints::get(QString::fromLatin1(echo)), 0)), direct) << echo;
        EXPECT_EQ(await(IpUtil::getMyIp(Endpoints::get(QString::fromLatin1(echo)), socksPort)), exit) << echo;
    }
    for (const auto &[name, address] : fakes::LocalServices::endpoints(backend.baseUrl()))
        qunsetenv(("QUORVIX_ENDPOINT_" + name.toUpper()).toLatin1());
}
