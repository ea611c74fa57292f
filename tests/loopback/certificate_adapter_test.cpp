#include "fakes/fake_http_server.h"
#include "fakes/fake_socks5_server.h"
#include "fakes/test_ca.h"
#include "engine/system_trust.h"
#include "support/test_env.h"
#include "utils/certificate_helper.h"
#include "utils/trusted_network_access_manager.h"
#include "utils/zorvProxyAdapter.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <memory>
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

// Points the TLS library's system store at a private bundle and an empty folder,
// and puts back the environment and the process-wide trust afterwards.
class SystemStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = QSslConfiguration::defaultConfiguration();
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("certs"));
        m_oldFile = qgetenv("SSL_CERT_FILE");
        m_oldDir = qgetenv("SSL_CERT_DIR");
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_dir.filePath("bundle.pem")));
        qputenv("SSL_CERT_DIR", QFile::encodeName(m_dir.filePath("certs")));
        CertificateHelper::_reset();
    }
    void TearDown() override
    {
        restore("SSL_CERT_FILE", m_oldFile);
        restore("SSL_CERT_DIR", m_oldDir);
        CertificateHelper::_reset();
        QSslConfiguration::setDefaultConfiguration(m_saved);
    }
    void writeBundle(const QByteArray &pem)
    {
        QFile file(m_dir.filePath("bundle.pem"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pem);
    }
    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QTemporaryDir m_dir;
    QByteArray m_oldFile, m_oldDir;
    QSslConfiguration m_saved;
};

TEST_F(SystemStoreTest, ServerChainedToASystemRootIsReachedAndAnUnknownRootIsRefused)
{
    fakes::TestCa system("Quorvix System Store Test Root"), unknown("Quorvix Unknown Test Root");
    writeBundle("garbage before\n" + system.certificatePem());
    auto serve = [](const fakes::IssuedCertificate &leaf, fakes::FakeHttpServer &server) {
        server.setTls(leaf.certificate, leaf.key);
        server.setHandler([](const fakes::FakeRequest &) { return fakes::FakeResponse::text("secure"); });
        return server.listen();
    };
    fakes::FakeHttpServer trustedServer, unknownServer;
    ASSERT_TRUE(serve(system.issueServerCertificate(), trustedServer));
    ASSERT_TRUE(serve(unknown.issueServerCertificate(), unknownServer));

    // The start-up's certificate step, as the app runs it after the first frame.
    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(capture);
    QCoro::waitFor(CertificateHelper::loadCustomCertificates());
    const QSslConfiguration context = CertificateHelper::getSecurityContext();
    const QSslConfiguration again = CertificateHelper::getSecurityContext();
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_messages, QStringList({"✅ Loaded certificate: assets/res/isrgrootx1.pem"}));
    EXPECT_EQ(context.caCertificates(), again.caCertificates());

    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_TRUE(trusted.contains(system.certificate()));
    EXPECT_FALSE(trusted.contains(unknown.certificate()));
    QFile shipped(":/assets/res/isrgrootx1.pem");
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trusted.contains(QSslCertificate(shipped.readAll(), QSsl::Pem)));

    const HttpFetchResult reached = fetchDirect(trustedServer.url("/"));
    EXPECT_EQ(reached.status, 200) << reached.error.toStdString();
    EXPECT_EQ(reached.body, "secure");
    const HttpFetchResult refused = fetchDirect(unknownServer.url("/"));
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_EQ(unknownServer.requestCount(), 0);
}

// A certificate added later (a test's own CA) joins the system's roots: servers
// chained to them are still reached.
TEST_F(SystemStoreTest, AnAddedRootKeepsTheSystemRoots)
{
    fakes::TestCa system("Quorvix System Store Test Root"), added("Quorvix Added Test Root");
    writeBundle(system.certificatePem());
    fakes::FakeHttpServer systemServer, addedServer;
    for (auto [ca, server] : {std::pair{&system, &systemServer}, std::pair{&added, &addedServer}}) {
        const fakes::IssuedCertificate leaf = ca->issueServerCertificate();
        server->setTls(leaf.certificate, leaf.key);
        server->setHandler([](const fakes::FakeRequest &) { return fakes::FakeResponse::text("secure"); });
        ASSERT_TRUE(server->listen());
    }
    QString error;
    ASSERT_TRUE(CertificateHelper::_addTrustedCertificates(added.certificatePem(), &error)) << error.toStdString();
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_TRUE(trusted.contains(system.certificate()));
    EXPECT_TRUE(trusted.contains(added.certificate()));
    EXPECT_EQ(fetchDirect(systemServer.url("/")).status, 200);
    EXPECT_EQ(fetchDirect(addedServer.url("/")).status, 200);
}

// Nothing sets the trust up at start-up: the first HTTPS request does, by
// either way a request goes out, and plain HTTP leaves it (and the TLS library) alone.
TEST_F(SystemStoreTest, TheFirstHttpsRequestSetsTheTrustUp)
{
    fakes::TestCa system("Quorvix System Store Test Root");
    writeBundle(system.certificatePem());
    const fakes::IssuedCertificate leaf = system.issueServerCertificate();
    fakes::FakeHttpServer tlsServer, plainServer;
    tlsServer.setTls(leaf.certificate, leaf.key);
    for (fakes::FakeHttpServer *server : {&tlsServer, &plainServer}) {
        server->setHandler([](const fakes::FakeRequest &) { return fakes::FakeResponse::text("answer"); });
        ASSERT_TRUE(server->listen());
    }
    const QUrl secure(tlsServer.url("/"));
    QFile shipped(":/assets/res/isrgrootx1.pem");
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QSslCertificate shippedRoot(shipped.readAll(), QSsl::Pem);
    const auto trusted = [&] {
        const QList<QSslCertificate> roots = QSslConfiguration::defaultConfiguration().caCertificates();
        return roots.contains(system.certificate()) && roots.contains(shippedRoot);
    };

    EXPECT_EQ(fetchDirect(plainServer.url("/")).status, 200);
    EXPECT_TRUE(CertificateHelper::needsTrust(secure)) << "plain HTTP set the trust up";

    // The adapter's way: the roots are read on a worker, then the request goes out.
    const HttpFetchResult reached = fetchDirect(secure.toString());
    EXPECT_EQ(reached.status, 200) << reached.error.toStdString();
    EXPECT_FALSE(CertificateHelper::needsTrust(secure));
    EXPECT_TRUE(trusted());

    // A client's own request, not through the adapter: the trust is set up in the request.
    CertificateHelper::_reset();
    QSslConfiguration::setDefaultConfiguration(m_saved);
    TrustedNetworkAccessManager client;
    std::unique_ptr<QNetworkReply> reply(client.get(QNetworkRequest(secure)));
    ASSERT_TRUE(testenv::waitUntil([&] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->readAll(), "answer");
    EXPECT_TRUE(trusted());
}

TEST_F(SystemStoreTest, HashedFolderAddsRootsAndDuplicatesAreDropped)
{
    fakes::TestCa inFile("Quorvix Bundle Root"), inFolder("Quorvix Folder Root");
    writeBundle(inFile.certificatePem() + inFile.certificatePem());
    auto put = [&](const QString &name, const QByteArray &pem) {
        QFile file(m_dir.filePath("certs/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pem);
    };
    put("0a1b2c3d.0", inFolder.certificatePem());
    put("0a1b2c3d.1", inFile.certificatePem());
    put("README.pem", fakes::TestCa("Quorvix Not Hashed").certificatePem());
    const QList<QSslCertificate> roots = engine::SystemTrust::readRoots();
    ASSERT_EQ(roots.size(), 2);
    EXPECT_TRUE(roots.contains(inFile.certificate()));
    EXPECT_TRUE(roots.contains(inFolder.certificate()));

    // An empty or missing store still trusts the shipped root, with a warning.
    QFile::remove(m_dir.filePath("bundle.pem"));
    QDir(m_dir.filePath("certs")).removeRecursively();
    EXPECT_TRUE(engine::SystemTrust::readRoots().isEmpty());
    CertificateHelper::getSecurityContext();
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().size(), 1);
}

TEST(CertificateHelperTest, ShipsOnlyThePublicRoot)
{
    const QStringList assets = CertificateHelper::certificateAssets();
    ASSERT_EQ(assets, QStringList({"assets/res/isrgrootx1.pem"}));
    QFile r(":/" + assets.first());
    ASSERT_TRUE(r.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> certs = QSslCertificate::fromData(r.readAll(), QSsl::Pem);
    ASSERT_EQ(certs.size(), 1);
    EXPECT_TRUE(certs.first().isSelfSigned());
    EXPECT_EQ(certs.first().subjectInfo(QSslCertificate::CommonName), QStringList({"ISRG Root X1"}));
    EXPECT_EQ(certs.first().digest(QCryptographicHash::Sha256).toHex(),
              "96bcec06264976f37460779acf28c5a7cfe8a3c0aae11a8ffcee05c0bddf08c6");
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
