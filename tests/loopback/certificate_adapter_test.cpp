#include "fakes/fake_http_server.h"
#include "fakes/fake_socks5_server.h"
#include "fakes/test_ca.h"
#include "utils/certificate_helper.h"
#include "utils/zorvProxyAdapter.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QNetworkProxy>
#include <gtest/gtest.h>

namespace {

QStringList g_messages;
void capture(QtMsgType, const QMessageLogContext &, const QString &message) { g_messages.append(message); }

HttpFetchResult fetchDirect(const QString &url)
{
    ZorvHttpAdapter client;
    HttpFetchRequest request;
    request.url = QUrl(url);
    return QCoro::waitFor(client.fetch(request));
}

TEST(CertificateHelperTest, LoadsBothShippedCertificatesOnce)
{
    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(capture);
    const QSslConfiguration context = CertificateHelper::getSecurityContext();
    const QSslConfiguration again = CertificateHelper::getSecurityContext();
    CertificateHelper::loadCustomCertificates();
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_messages, QStringList({"✅ Loaded certificate: assets/certs/lets-encrypt-r3.pem",
                                       "✅ Loaded certificate: assets/certs/isrgrootx1.pem"}));
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QString &asset : CertificateHelper::certificateAssets()) {
        QFile file(":/" + asset);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << asset.toStdString();
        const QSslCertificate shipped(file.readAll(), QSsl::Pem);
        EXPECT_FALSE(shipped.isNull());
        EXPECT_TRUE(trusted.contains(shipped)) << asset.toStdString();
    }
    EXPECT_EQ(context.caCertificates(), again.caCertificates());
    // Only ours are listed: the system's roots stay with Qt's on-demand lookup, which
    // adding (not setting) certificates keeps, so start-up parses none of them.
    EXPECT_EQ(trusted.size(), 2);
}

TEST(CertificateHelperTest, ShippedIntermediateChainsToShippedRoot)
{
    QFile i(":/assets/certs/lets-encrypt-r3.pem"), r(":/assets/certs/isrgrootx1.pem");
    ASSERT_TRUE(i.open(QIODevice::ReadOnly) && r.open(QIODevice::ReadOnly));
    const QSslCertificate inter(i.readAll()), root(r.readAll());
    EXPECT_EQ(inter.issuerDisplayName(), root.subjectDisplayName());
    EXPECT_TRUE(root.isSelfSigned());
    EXPECT_GT(inter.expiryDate(), QDateTime::currentDateTime());
}

TEST(CertificateHelperTest, AddedRootMakesItsServersVerify)
{
    fakes::TestCa ca;
    const fakes::IssuedCertificate leaf = ca.issueServerCertificate();
    fakes::FakeHttpServer https;
    https.setTls(leaf.certificate, leaf.key);
    https.setHandler([](const fakes::FakeRequest &) { return fakes::FakeResponse::text("secure"); });
    ASSERT_TRUE(https.listen());

    const HttpFetchResult untrusted = fetchDirect(https.url("/"));
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_FALSE(untrusted.error.isEmpty());

    QString error;
    EXPECT_FALSE(CertificateHelper::_addTrustedCertificates("not a certificate", &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(CertificateHelper::_addTrustedCertificates(ca.certificatePem(), &error));
    const HttpFetchResult trusted = fetchDirect(https.url("/"));
    EXPECT_EQ(trusted.status, 200) << trusted.error.toStdString();
    EXPECT_EQ(trusted.body, "secure");
}

TEST(ZorvProxyAwareAdapterTest, HttpsGoesThroughTheTunnelAndVerifies)
{
    fakes::TestCa ca;
    const fakes::IssuedCertificate leaf = ca.issueServerCertificate({"secure.test"}, {});
    fakes::FakeHttpServer https;
    https.setTls(leaf.certificate, leaf.key);
    https.setHandler([](const fakes::FakeRequest &r) { return fakes::FakeResponse::text("via " + r.headers.value("host")); });
    ASSERT_TRUE(https.listen());
    fakes::FakeSocks5Server socks;
    ASSERT_TRUE(socks.listen());
    socks.setRoute("secure.test", 443, https.port());
    ASSERT_TRUE(CertificateHelper::_addTrustedCertificates(ca.certificatePem(), nullptr));

    ZorvProxyAwareAdapter adapter("127.0.0.1", socks.port());
    HttpFetchRequest request;
    request.url = QUrl("https://secure.test/");
    const HttpFetchResult r = QCoro::waitFor(adapter.fetch(request));
    EXPECT_EQ(r.status, 200) << r.error.toStdString();
    EXPECT_EQ(r.body, "via secure.test");
    ASSERT_EQ(socks.requestCount(), 1);
    EXPECT_EQ(socks.connects().first().port, 443);
}

TEST(ZorvProxyAwareAdapterTest, NeverFallsBackToADirectConnection)
{
    fakes::FakeHttpServer web;
    web.setHandler([](const fakes::FakeRequest &) { return fakes::FakeResponse::text("direct"); });
    ASSERT_TRUE(web.listen());
    fakes::FakeSocks5Server socks;
    ASSERT_TRUE(socks.listen());
    HttpFetchRequest request;
    request.url = QUrl(web.url("/"));

    // The proxy refuses the CONNECT.
    socks.setReplyCode(5);
    ZorvProxyAwareAdapter refusing("127.0.0.1", socks.port());
    HttpFetchResult r = QCoro::waitFor(refusing.fetch(request));
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(socks.requestCount(), 1);  // Qt may retry a refused connection once

    // Nothing listens on the proxy port; and a host name as proxy host.
    const quint16 port = socks.port();
    socks.close();
    ZorvProxyAwareAdapter dead("127.0.0.1", port);
    r = QCoro::waitFor(dead.fetch(request));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.error.isEmpty());
    ZorvProxyAwareAdapter named("localhost", port);
    r = QCoro::waitFor(named.fetch(request));
    EXPECT_TRUE(r.error.contains("numeric IP address")) << r.error.toStdString();
    EXPECT_EQ(web.requestCount(), 0);
}

TEST(ZorvProxyAwareAdapterTest, Ipv6ProxyHostAndClientReuse)
{
    fakes::FakeHttpServer web;
    web.setHandler([](const fakes::FakeRequest &) { return fakes::FakeResponse::text("ok"); });
    ASSERT_TRUE(web.listen());
    fakes::FakeSocks5Server socks;
    ASSERT_TRUE(socks.listen());
    ZorvProxyAwareAdapter adapter("127.0.0.1", socks.port());
    HttpFetchRequest request;
    request.url = QUrl(web.url("/a"));
    EXPECT_EQ(QCoro::waitFor(adapter.fetch(request)).body, "ok");
    request.url = QUrl(web.url("/b"));
    EXPECT_EQ(QCoro::waitFor(adapter.fetch(request)).body, "ok");
    EXPECT_EQ(socks.requestCount(), 2);
    EXPECT_EQ(web.requestCount(), 2);
    QString error;
    std::unique_ptr<QNetworkAccessManager> v6(ZorvProxyAwareAdapter::makeSocksClient("::1", 1089, &error));
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->proxy().type(), QNetworkProxy::Socks5Proxy);
    EXPECT_EQ(v6->proxy().hostName(), "::1");
}

} // namespace
