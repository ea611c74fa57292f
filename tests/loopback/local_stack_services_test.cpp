// The local stack's stand-ins for the outside services, read by the app's own
// lookups, location lists and help view: each must give the working answer, not
// the failure the app shows when a service is missing or shaped otherwise.
#include "fakes/local_backend.h"
#include "fakes/local_services.h"
#include "screens/network_acceleration/faq_dialog.h"
#include "services/background_service.h"
#include "utils/appsetting.h"
#include "utils/endpoints.h"
#include "utils/ip_util.h"
#include "utils/location_data_manager_ombrel.h"
#include "utils/location_data_manager_ventra.h"
#include "utils/trusted_network_access_manager.h"
#include "widgets/markdown_content_widget.h"
#include "support/test_env.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Asked directly, the lookups give the machine's own address; through the helper
// stand-in's proxies, the exit's (tests/core_e2e).
const QString kDirect = QString::fromLatin1(fakes::LocalServices::kDirectAddress);
const QStringList kGeo = {"geoIpUrl1", "geoIpUrl2", "geoIpUrl3"};
const QStringList kEcho = {"ipEchoUrl1", "ipEchoUrl2", "ipEchoUrl3", "ipEchoUrl4", "ipEchoUrl5"};

class LocalStackServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend.setOtherRoutes(&fakes::LocalServices::respond);
        ASSERT_TRUE(backend.listen());
        // As the local stack's start gives them: the whole endpoint table.
        for (const auto &[name, address] : fakes::LocalServices::endpoints(backend.baseUrl()))
            qputenv(("QUORVIX_ENDPOINT_" + name.toUpper()).toLatin1(), address.toUtf8());
    }
    // Every lookup service but `only` is left out (an empty preference skips it).
    static void onlyService(const QString &only)
    {
        for (const QStringList &names : {kGeo, kEcho})
            for (const QString &name : names)
                AppSetting::setUserStringConfig(name, name == only ? Endpoints::get(name) : QString());
    }
    fakes::LocalBackend backend;
};

TEST_F(LocalStackServices, EachGeoServiceGivesTheDirectAddressAndItsPlace)
{
    // The first address of a lookup is the generic service's; the rest are the three of the list.
    for (const QString &name : QStringList{"getipurldefault"} + kGeo) {
        onlyService(name);
        const QString first = name == QLatin1String("getipurldefault") ? Endpoints::get(name) : QString();
        const IpInfoResult info = testenv::await(IpUtil::getIpInfo(0, nullptr, first));
        EXPECT_TRUE(info.value("success").toBool()) << name.toStdString() << ": " << info.value("error").toString().toStdString();
        EXPECT_EQ(info.value("ip").toString(), kDirect) << name.toStdString();
        EXPECT_FALSE(info.value("country").toString().isEmpty()) << name.toStdString();
        EXPECT_FALSE(info.value("city").toString().isEmpty()) << name.toStdString();
    }
}

TEST_F(LocalStackServices, EachEchoServiceAndTheExitLookupGiveTheDirectAddress)
{
    for (const QString &name : kEcho) {
        onlyService(name);
        EXPECT_EQ(testenv::await(IpUtil::getMyIp(QString(), 0)), kDirect) << name.toStdString();
    }
    onlyService(QStringLiteral("none"));
    EXPECT_EQ(testenv::await(IpUtil::getMyIp(Endpoints::get(QStringLiteral("getipurlsimple")), 0)), kDirect);
}

TEST_F(LocalStackServices, DnsOverHttpsAndTheServerDomainProbeAnswer)
{
    EXPECT_EQ(testenv::await(IpUtil::resolveDomain(QStringLiteral("edge.quorvix.test"))), QStringLiteral("127.0.0.1"));
    // The current domain, listed second, is kept only when its probe gets the image back
    // (were it not, the first listed one would be taken).
    AppSetting::setUserStringConfig(QStringLiteral("usedDomain"), QStringLiteral("edge-b.quorvix.test"));
    AppSetting::setUserStringConfig(QStringLiteral("srvdomains"), QStringLiteral("edge-a.quorvix.test;edge-b.quorvix.test"));
    BackgroundService &background = BackgroundService::instance();
    QSignalSpy done(&background, &BackgroundService::serverDomainChecked);
    background.stop();
    background.start();
    const bool checked = done.count() > 0 || done.wait(10000);
    background.stop();
    ASSERT_TRUE(checked);
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("usedDomain"), QString()), QStringLiteral("edge-b.quorvix.test"));
    bool probed = false;
    for (const auto &call : backend.calls(QStringLiteral("service")))
        probed = probed || call.path == QLatin1String("/svc/probe/edge-b.quorvix.test/images/cancel.png");
    EXPECT_TRUE(probed);
}

TEST_F(LocalStackServices, BothLocationPoolsListCountriesAndCities)
{
    const QList<LocationDataOmbrel> pool1 = testenv::await(LocationDataManagerOmbrel::loadLocations(true));
    ASSERT_FALSE(pool1.isEmpty());
    EXPECT_FALSE(LocationDataManagerOmbrel::getCitiesByCountryCode(pool1, QStringLiteral("US")).isEmpty());
    const QList<LocationDataVentra> pool2 =
        testenv::await(LocationDataManagerVentra::getProxyCountries(true, QStringLiteral("en"), QStringLiteral("ccccc")));
    ASSERT_FALSE(pool2.isEmpty());
    EXPECT_GT(pool2.first().count, 0);
}

// The FAQ in both languages it is asked in, and the iOS, relay and notice documents.
TEST_F(LocalStackServices, EveryHelpDocumentLoadsInTheHelpView)
{
    const QString config = Endpoints::get(QStringLiteral("defaultConfigBaseUrl"));
    const QStringList documents = {FaqDialog::documentUrl(false), FaqDialog::documentUrl(true), config + "/kestro/help/iosxray.txt",
                                   config + "/kestro/help/sorvik.txt", config + "/kestro/help/alert.txt"};
    for (const QString &url : documents) {
        MarkdownContentWidget::Config c;
        c.documentUrl = url;
        c.failureText = QStringLiteral("Load failed");
        c.cacheVersion = -1;
        MarkdownContentWidget view(c);
        view.show();
        ASSERT_TRUE(testenv::waitUntil([&] { return !view.isLoading() && (view.loadedText() || view.errorText()); }, 10000)) << url.toStdString();
        EXPECT_FALSE(view.errorText().has_value()) << url.toStdString();
        EXPECT_TRUE(view.loadedText().value_or(QString()).startsWith(QLatin1Char('#'))) << url.toStdString();
    }
}

// The speed test's file, the web pages and the downloads, fetched as the app fetches them.
TEST_F(LocalStackServices, TheSpeedFileAndThePagesAnswerWhole)
{
    TrustedNetworkAccessManager nam;
    const struct {
        QString url;
        QByteArray type;
        qint64 size;
    } cases[] = {
        {Endpoints::get("speedTestUrl"), "application/octet-stream", fakes::LocalServices::kSpeedFileSize},
        {Endpoints::get("makerWebSite") + "/download", "text/html", -1},
        {Endpoints::get("makerWebSite") + "/to/rd?code=ABC", "text/html", -1},
        {Endpoints::get("emailVerifyUrl") + "?token=x", "text/html", -1},
        {Endpoints::get("iosXrayUrl") + "?token=x", "text/html", -1},
        {Endpoints::get("downloadBase") + "/download/Quorvix.AppImage", "application/octet-stream", -1},
    };
    for (const auto &c : cases) {
        QNetworkRequest request{QUrl(c.url)};
        std::unique_ptr<QNetworkReply> reply(nam.get(request));
        ASSERT_TRUE(testenv::waitUntil([&] { return reply->isFinished(); }, 10000)) << c.url.toStdString();
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << c.url.toStdString();
        EXPECT_TRUE(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().startsWith(c.type)) << c.url.toStdString();
        const QByteArray body = reply->readAll();
        if (c.size >= 0)
            EXPECT_TRUE(body == fakes::LocalServices::speedFile()) << body.size();
        else
            EXPECT_FALSE(body.isEmpty());
    }
}

} // namespace
