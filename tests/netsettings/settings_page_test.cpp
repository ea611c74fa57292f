// The network settings page, clicked offscreen: at-once switches, Save with its
// checks and reconnect, sharing tiles, host choices and tests, the cache button,
// Reset and the control-interface help.
#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/translations.h"
#include "fakes/fake_http_server.h"
#include "fakes/local_backend.h"
#include "screens/network_acceleration/network_acceleration_page.h"
#include "screens/network_acceleration/subpages/accelerator_settings_page.h"
#include "screens/network_acceleration/subpages/accelerator_settings_tiles.h"
#include "screens/screens_fixture.h"
#include "screens/screens_support.h"
#include "support/file_size_limit.h"
#include "services/proxy_service.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/networkdevices.h"
#include "utils/server_core_manage.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QToolButton>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <gtest/gtest.h>

namespace {

const QString A = QStringLiteral("network_acceleration.accelerator_settings.");
const QByteArray kPngHeader("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

class SettingsPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetworkDeviceService::setInterfaceProvider([] {
            return QList<NetworkInterfaceEntry>{
                NetworkInterfaceEntry{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")}}};
        });
        AppSetting::setUserStringConfig("srvdomains", "one.test;two.test");
        AppSetting::setUserStringConfig("usedDomain", "one.test");
        screens::setUpApp();
        AppSetting::setUserStringConfig("authApiBaseUrlList", "http://127.0.0.1:9");
    }
    void TearDown() override
    {
        engine::Messages::clearAll();
        NetworkDeviceService::setInterfaceProvider({});
    }

    AcceleratorSettingsPage *show()
    {
        auto *page = new AcceleratorSettingsPage;
        engine::AppHost::instance().runApp(page);
        screens::window();
        EXPECT_TRUE(testenv::waitUntil([&] { return page->loaded(); }, 10000));
        return page;
    }
    static QString message() { return screens::labelText("bottomMessageText"); }
    static SettingsSwitch *toggle(const QString &key) { return screens::find<SettingsSwitch>("switch_" + key); }
    static QLineEdit *field(const QString &name) { return screens::find<QLineEdit>(name); }
    static void setText(const QString &name, const QString &text) { field(name)->setText(text); }

    ScriptedHost host;
};

} // namespace

TEST_F(SettingsPage, ShowsTheStoredValuesAndIntegerSwitchesByTheirRule)
{
    AppSetting::setUserIntConfig("httpPort", 3128);
    AppSetting::setUserIntConfig("use_tun_cache", 2);
    AppSetting::setUserIntConfig("enable_ipv6", 2);
    AppSetting::setUserIntConfig("canBackRunning", 0);
    AppSetting::setUserIntConfig("valid_port", 20001);
    AppSetting::setUserStringConfig("tun_dns_local_type", "tls");
    show();
    EXPECT_EQ(field("httpPortField")->text(), "3128");
    EXPECT_EQ(field("socksPortField")->text(), "1089");
    EXPECT_EQ(field("dnsProxyServerField")->text(), "1.1.1.1");
    EXPECT_FALSE(toggle("use_tun_cache")->isChecked());
    EXPECT_TRUE(toggle("enable_ipv6")->isChecked());
    EXPECT_FALSE(toggle("canBackRunning")->isChecked());
    EXPECT_TRUE(toggle("dns_remote_first")->isChecked());
    EXPECT_EQ(screens::find<QComboBox>("tun_dns_local_typeChoice")->currentText(), "TLS");
    EXPECT_EQ(screens::labelText("agentApiAddress"), "http://127.0.0.1:20001/api/proxy/start|stop");
    auto *servers = screens::find<QComboBox>("serverHostChoice");
    ASSERT_EQ(servers->count(), 2);
    EXPECT_EQ(servers->currentData().toString(), "one.test");
    // Labels only: the host itself is never shown.
    EXPECT_FALSE(servers->currentText().contains("one.test"));
}

TEST_F(SettingsPage, ShowingTheWindowAgainKeepsUnsavedEdits)
{
    AcceleratorSettingsPage *page = show();
    const qint64 stored = AppSetting::getUserIntConfig("httpPort", 0);
    setText("httpPortField", "4000");
    QWidget *w = page->window();
    w->hide();
    testenv::spin(20);
    w->show();
    testenv::spin(200);
    EXPECT_EQ(field("httpPortField")->text(), "4000");
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), stored);
}

TEST_F(SettingsPage, AtOnceSwitchesWriteOneOrZeroAndDoNotReconnect)
{
    show();
    screens::click(toggle("enable_ipv6"));
    EXPECT_EQ(AppSetting::getUserIntConfig("enable_ipv6", 9), 0);
    screens::click(toggle("enable_ipv6"));
    EXPECT_EQ(AppSetting::getUserIntConfig("enable_ipv6", 9), 1);
    screens::click(toggle("tun_dns_proxy_detour"));
    EXPECT_EQ(AppSetting::getUserIntConfig("tun_dns_proxy_detour", 9), 1);
    screens::click(toggle("enable_proxy_api"));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("enable_proxy_api", true));
    screens::find<QComboBox>("tun_dns_proxy_typeChoice")->setCurrentIndex(0);
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_dns_proxy_type", ""), "https");
    testenv::spin(700);
    EXPECT_EQ(host.count("stopProxy"), 0);
    EXPECT_EQ(host.count("startProxy"), 0);
}

TEST_F(SettingsPage, SaveChecksTheFieldsAndWritesNothingOnAFailure)
{
    const struct {
        const char *field, *text, *error;
    } cases[] = {
        {"httpPortField", "1023", "network_acceleration.accelerator_settings.error.http_port_range"},
        {"httpPortField", "abc", "network_acceleration.accelerator_settings.error.http_port_range"},
        {"socksPortField", "1080x", "network_acceleration.accelerator_settings.error.socks_port_range"},
        {"httpPortField", "1090", "network_acceleration.accelerator_settings.error.http_socks_same"},
        {"dnsProxyServerField", "dns.google", "network_acceleration_fix.accelerator_settings.error.invalid_dns_proxy"},
        {"dnsLocalServerField", "1.1.1.256", "network_acceleration_fix.accelerator_settings_fix.error.invalid_dns_local"},
    };
    AppSetting::setUserIntConfig("httpPort", 3128);
    AppSetting::setUserIntConfig("socksPort", 1090);
    show();
    for (const auto &c : cases) {
        const QString before = field(c.field)->text();
        setText(c.field, c.text);
        setText("shareUserField", "changed");
        screens::click(screens::find("saveButton"));
        EXPECT_EQ(message(), engine::tr(QString::fromLatin1(c.error))) << c.field << " " << c.text;
        EXPECT_NE(message(), QString::fromLatin1(c.error));
        EXPECT_EQ(AppSetting::getUserStringConfig("shareUser", ""), "");
        EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 3128);
        EXPECT_EQ(AppSetting::getUserIntConfig("socksPort", 0), 1090);
        setText(c.field, before);
    }
}

TEST_F(SettingsPage, SaveWritesTheFieldsAndReconnectsARunningProxy)
{
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    const QVariantMap started = testenv::await(ProxyService::instance().startProxy(
        testenv::await(ServerCoreManager::getCurrentServer())));
    ASSERT_TRUE(ProxyService::instance().isRunning()) << started.value("error").toString().toStdString();
    show();
    setText("httpPortField", "");  // a blank field stands for the default
    setText("sharePortField", "80");  // not checked while sharing is off
    setText("dnsProxyServerField", "");
    screens::click(screens::find("saveButton"));
    EXPECT_TRUE(testenv::waitUntil([] { return message() == engine::tr(A + "settings_saved"); }));
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 2026);
    EXPECT_EQ(AppSetting::getUserIntConfig("sharePort", 0), 80);
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_dns_proxy_server", ""), "1.1.1.1");
    EXPECT_TRUE(testenv::waitUntil([&] { return host.count("stopProxy") == 1 && host.count("startProxy") == 2; }, 5000));
}

// The host's DNS list can wait behind a long channel call: the fields come from
// the store at once, so a Save meanwhile stores what the page shows.
TEST_F(SettingsPage, SaveWhileTheHostIsSlowStoresTheShownValues)
{
    AppSetting::setUserIntConfig("httpPort", 3128);
    AppSetting::setUserBoolConfig("enableSharing", true);
    AppSetting::setUserStringConfig("shareUser", "alice");
    AppSetting::setUserEncStringConfig("sharePass", "s3cret");
    QSemaphore answerDns;
    host.answer("getDNSList", [&answerDns](const QVariant &) -> QVariant {
        answerDns.tryAcquire(1, 20000);
        return QVariantMap{{"success", true}, {"dnsEntries", QVariantList{"10.9.8.7"}}};
    });
    const auto release = qScopeGuard([&] { answerDns.release(); });
    auto *page = new AcceleratorSettingsPage;
    engine::AppHost::instance().runApp(page);
    screens::window();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getDNSList") == 1; }));
    EXPECT_TRUE(page->loaded());
    EXPECT_EQ(field("httpPortField")->text(), "3128");
    EXPECT_EQ(field("shareUserField")->text(), "alice");
    screens::click(screens::find("saveButton"));
    EXPECT_TRUE(testenv::waitUntil([] { return message() == engine::tr(A + "settings_saved"); }));
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 3128);
    EXPECT_TRUE(AppSetting::getUserBoolConfig("enableSharing", false));
    EXPECT_EQ(AppSetting::getUserStringConfig("shareUser", ""), "alice");
    EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), "s3cret");
    answerDns.release();
    EXPECT_TRUE(testenv::waitUntil([] { return field("dnsLocalServerField")->placeholderText() == "10.9.8.7"; }));
}

// A store that cannot be written (a full disk) is reported, never "saved".
TEST_F(SettingsPage, SaveAndResetOnAFullDiskSayTheyFailed)
{
    AppSetting::setUserIntConfig("httpPort", 3128);
    show();
    const QString failed = engine::tr(A + "settings_save_failed");
    ASSERT_NE(failed, A + "settings_save_failed");
    setText("httpPortField", "4000");
    {
        testenv::FileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        screens::click(screens::find("saveButton"));
        EXPECT_TRUE(testenv::waitUntil([&] { return message() == failed; })) << message().toStdString();
    }
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 3128);
    engine::Messages::clearAll();
    {
        testenv::FileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        screens::click(screens::find("resetButton"));
        ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("common.actions.confirm")); }));
        screens::click(ui::dialogButton(engine::tr("common.actions.confirm")));
        EXPECT_TRUE(testenv::waitUntil([&] { return message() == failed; })) << message().toStdString();
    }
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 3128);
    EXPECT_EQ(field("httpPortField")->text(), "3128") << "the page shows what the store holds";
}

// A running proxy that a Save stopped and that cannot start again is no quiet matter.
TEST_F(SettingsPage, ASaveWhoseReconnectFailsSaysTheProxyIsOff)
{
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    testenv::await(ProxyService::instance().startProxy(testenv::await(ServerCoreManager::getCurrentServer())));
    ASSERT_TRUE(ProxyService::instance().isRunning());
    show();
    host.answer("startProxy", QVariantMap{{"success", false}, {"wait", false}, {"error", "no_auth_network_config"}});
    screens::click(screens::find("saveButton"));
    const QString expected = engine::tr("controlpanelpage_fix.reconnect_failed",
                                        {{"error", engine::tr("controlpanelpage_fix.no_auth_network_config")}});
    EXPECT_TRUE(testenv::waitUntil([&] { return message() == expected; }, 5000)) << message().toStdString();
    EXPECT_FALSE(ProxyService::instance().isRunning());
}

TEST_F(SettingsPage, SharingTilesFollowTheSwitchesAndSaveWritesThemAnyway)
{
    show();
    EXPECT_FALSE(screens::find("tile_sharePortField")->isVisible());
    screens::click(toggle("enableSharing"));
    EXPECT_TRUE(screens::find("tile_sharePortField")->isVisible());
    EXPECT_TRUE(screens::find("tile_shareHost")->isVisible());
    EXPECT_FALSE(screens::find("tile_shareUserField")->isVisible());
    screens::click(toggle("requireAuth"));
    EXPECT_TRUE(screens::find("tile_sharePassField")->isVisible());
    EXPECT_EQ(AppSetting::getUserBoolConfig("enableSharing", false), false);  // only Save writes it

    setText("shareUserField", " ab ");
    screens::click(screens::find("saveButton"));
    EXPECT_EQ(message(), engine::tr(A + "error.username_length"));

    setText("shareUserField", "alice");
    setText("sharePassField", "s3cret");
    screens::find<QComboBox>("shareHostChoice")->setCurrentIndex(1);
    screens::click(toggle("enableSharing"));
    EXPECT_FALSE(screens::find("tile_sharePassField")->isVisible());
    screens::click(screens::find("saveButton"));
    EXPECT_EQ(message(), engine::tr(A + "settings_saved"));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("enableSharing", true));
    EXPECT_TRUE(AppSetting::getUserBoolConfig("requireAuth", false));
    EXPECT_EQ(AppSetting::getUserStringConfig("shareUser", ""), "alice");
    EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), "s3cret");
    EXPECT_EQ(AppSetting::getUserStringConfig("shareHost", ""),
              screens::find<QComboBox>("shareHostChoice")->itemText(1));
}

TEST_F(SettingsPage, APublicAddressDisablesTheSharingSwitch)
{
    AppSetting::setUserBoolConfig("enableSharing", true);
    NetworkDeviceService::setInterfaceProvider([] {
        return QList<NetworkInterfaceEntry>{NetworkInterfaceEntry{QStringLiteral("eth0"), {QStringLiteral("8.8.4.4")}}};
    });
    show();
    EXPECT_FALSE(toggle("enableSharing")->isEnabled());
    EXPECT_FALSE(toggle("enableSharing")->isChecked());
    EXPECT_FALSE(screens::find("tile_shareHost")->isVisible());
}

TEST_F(SettingsPage, ChoosingAServerHostStoresItSkipsTheProbeAndReconnectsARunningProxy)
{
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    testenv::await(ProxyService::instance().startProxy(testenv::await(ServerCoreManager::getCurrentServer())));
    ASSERT_TRUE(ProxyService::instance().isRunning());
    show();
    auto *servers = screens::find<QComboBox>("serverHostChoice");
    servers->setCurrentIndex(1);
    EXPECT_TRUE(testenv::waitUntil([] { return message() == engine::tr(A + "server_host_changed"); }));
    EXPECT_EQ(AppSetting::getUserStringConfig("usedDomain", ""), "two.test");
    EXPECT_TRUE(AppSetting::getUserBoolConfig("skipBestServerCheck", false));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("skipBestAuthCheck", false));
    EXPECT_TRUE(testenv::waitUntil([&] { return host.count("stopProxy") == 1 && host.count("startProxy") == 2; }, 5000));
}

TEST_F(SettingsPage, TheCacheButtonReportsAMissingFileAndDeletesAnExistingOne)
{
    show();
    const QString path = QDir(CommonUtil::getMydataDirectory()).filePath("tun-cache.dat");
    QFile::remove(path);
    screens::click(screens::find("clearTunCache"));
    EXPECT_EQ(message(), "Cache file does not exist");

    QDir().mkpath(CommonUtil::getMydataDirectory());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("cache");
    file.close();
    screens::click(screens::find("clearTunCache"));
    EXPECT_TRUE(message().contains("Cache file deleted successfully"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(toggle("use_tun_cache")->isChecked());
}

TEST_F(SettingsPage, ServerHostTestShowsTheMaskedHostOrTheReplyError)
{
    fakes::FakeHttpServer images;
    images.setHandler([](const fakes::FakeRequest &request) {
        fakes::FakeResponse r;
        r.contentType = request.path.startsWith("/two.test/") ? "text/html" : "image/png";
        r.body = kPngHeader;
        return r;
    });
    ASSERT_TRUE(images.listen());
    qputenv("QUORVIX_ENDPOINT_SERVERDOMAINPROBEURL", (images.baseUrl() + "/{domain}/images/cancel.png").toUtf8());
    AppSetting::setUserStringConfig("srvdomains", "onedomain.test;two.test");
    AppSetting::setUserStringConfig("usedDomain", "onedomain.test");
    show();
    screens::click(screens::find("serverHostTest"));
    EXPECT_EQ(message(), engine::tr(A + "test_server_testing"));
    ASSERT_TRUE(testenv::waitUntil([] { return message().contains(engine::tr(A + "test_server_success", {{"host", "one******.test"}})); }))
        << message().toStdString();
    EXPECT_EQ(AppSetting::getUserStringConfig("usedDomain", ""), "onedomain.test");

    screens::find<QComboBox>("serverHostChoice")->setCurrentIndex(1);
    screens::click(screens::find("serverHostTest"));
    EXPECT_TRUE(testenv::waitUntil([] { return message() == engine::tr(A + "test_server_response_error"); }))
        << message().toStdString();
}

TEST_F(SettingsPage, WithoutServerHostsTheTestAsksForAChoice)
{
    AppSetting::setUserStringConfig("srvdomains", "");
    show();
    screens::click(screens::find("serverHostTest"));
    EXPECT_EQ(message(), engine::tr(A + "test_server_select_first"));
}

TEST_F(SettingsPage, SignInTestFailureShowsTheErrorWithItsDetails)
{
    show();
    screens::click(screens::find("authApiHostTest"));
    const QString prefix = engine::tr(A + "test_auth_failed_details", {{"error", "Connection failed"}, {"details", "@@"}})
                               .section("@@", 0, 0);
    EXPECT_TRUE(testenv::waitUntil([&] { return message().startsWith(prefix) && message() != prefix; }, 20000))
        << message().toStdString();
}

TEST_F(SettingsPage, ResetDismissedWritesNothingAndConfirmedRestoresDefaults)
{
    AppSetting::setUserIntConfig("httpPort", 3128);
    show();
    screens::click(screens::find("resetButton"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("common.actions.cancel")); }));
    screens::click(ui::dialogButton(engine::tr("common.actions.cancel")));
    testenv::spin(200);
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 3128);

    screens::click(screens::find("resetButton"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("common.actions.confirm")); }));
    screens::click(ui::dialogButton(engine::tr("common.actions.confirm")));
    EXPECT_TRUE(testenv::waitUntil([] { return message() == engine::tr(A + "reset_success"); }));
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 2026);
    EXPECT_TRUE(testenv::waitUntil([] { return screens::find<QLineEdit>("httpPortField")->text() == "2026"; }));
    EXPECT_EQ(host.count("stopProxy"), 0);
}

TEST_F(SettingsPage, HelpDialogCopiesTheCommandWithTheControlInterfacePort)
{
    AppSetting::setUserIntConfig("valid_port", 20001);
    show();
    screens::click(screens::find("agentApiHelp"));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find("agentApiDialog") != nullptr; }));
    QWidget *startCard = screens::find("agentStartCard");
    ASSERT_NE(startCard, nullptr);
    EXPECT_EQ(startCard->findChild<QLabel *>("agentCommand")->text(), "curl http://127.0.0.1:20001/api/proxy/start");
    screens::click(startCard->findChild<QToolButton *>("agentCopy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "curl http://127.0.0.1:20001/api/proxy/start");
    screens::click(screens::find("agentStopCard")->findChild<QToolButton *>("agentCopy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "curl http://127.0.0.1:20001/api/proxy/stop");
    screens::click(ui::dialogButton(engine::tr("common.actions.ok")));
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
}

TEST_F(SettingsPage, NarrowWindowsPutHostAndDnsControlsUnderTheDescription)
{
    show();
    auto *hostTile = screens::find<SettingsTile>("tile_serverHost");
    auto *portTile = screens::find<SettingsTile>("tile_httpPortField");
    auto *dnsTile = screens::find<SettingsTile>("tile_tun_dns_proxy_type");
    EXPECT_FALSE(hostTile->isNarrow());
    screens::window()->resize(520, 760);
    EXPECT_TRUE(testenv::waitUntil([&] { return hostTile->isNarrow() && dnsTile->isNarrow(); }));
    EXPECT_FALSE(portTile->isNarrow());
    QWidget *controls = hostTile->findChild<QWidget *>("tileControls");
    EXPECT_GT(controls->y(), hostTile->descriptionLabel()->parentWidget()->y());
}

// A narrow DNS tile cuts a long description to two lines ending in an ellipsis;
// widened again, it shows the whole text.
TEST(SettingsTileLayout, ANarrowDnsDescriptionEndsWithAnEllipsisInTwoLines)
{
    const QString description = QStringLiteral("The DNS server used for proxied traffic, written as an IPv4 or IPv6 address; "
                                               "an empty field stands for the default server named in the hint");
    SettingsTile tile(QStringLiteral("dns"), QStringLiteral("Remote DNS"), description);
    tile.setAdaptive(true, true);
    tile.resize(360, 200);
    tile.show();
    testenv::spin(30);
    ASSERT_TRUE(tile.isNarrow());
    QLabel *shown = tile.descriptionLabel();
    EXPECT_TRUE(shown->text().endsWith(QChar(0x2026))) << shown->text().toStdString();
    EXPECT_TRUE(description.startsWith(shown->text().chopped(1).left(20)));
    const QRect needed = shown->fontMetrics().boundingRect(QRect(0, 0, shown->width(), 10000), Qt::TextWordWrap, shown->text());
    EXPECT_LE(needed.height(), shown->fontMetrics().lineSpacing() * 2 + 2);

    tile.resize(900, 200);
    testenv::spin(30);
    EXPECT_FALSE(tile.isNarrow());
    EXPECT_EQ(shown->text(), description);
}

TEST_F(SettingsPage, ChoosingASignInHostStoresItAndRebuildsTheAccountClient)
{
    AppSetting::setUserStringConfig("authApiBaseUrlList", "http://127.0.0.1:9;http://127.0.0.1:9/second");
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    testenv::await(ProxyService::instance().startProxy(testenv::await(ServerCoreManager::getCurrentServer())));
    ASSERT_TRUE(ProxyService::instance().isRunning());
    show();
    screens::find<QComboBox>("authApiHostChoice")->setCurrentIndex(1);
    EXPECT_TRUE(testenv::waitUntil([] { return message() == engine::tr(A + "auth_api_changed"); }));
    EXPECT_EQ(AppSetting::getUserStringConfig("authApiBaseUrlMain", ""), "http://127.0.0.1:9/second");
    EXPECT_TRUE(AppSetting::getUserBoolConfig("skipBestAuthCheck", false));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("skipBestServerCheck", false));
    EXPECT_EQ(AuthService::authBaseUrl(), "http://127.0.0.1:9/second");
    testenv::spin(700);
    EXPECT_EQ(host.count("stopProxy"), 0);
}

TEST_F(SettingsPage, SignInTestAgainstTheBackendShowsTheMaskedHost)
{
    fakes::LocalBackend backend;
    ASSERT_TRUE(backend.listen());
    screens::setUpApp(backend.baseUrl());
    AppSetting::setUserStringConfig("authApiBaseUrlList", backend.baseUrl());
    testenv::await(AuthService::instance().reinitialize());
    show();
    screens::click(screens::find("authApiHostTest"));
    const QString masked = AcceleratorSettings::maskedHost(backend.baseUrl());
    EXPECT_TRUE(masked.startsWith("127****.1:"));
    EXPECT_TRUE(testenv::waitUntil([&] { return message().contains(engine::tr(A + "test_auth_success", {{"host", masked}})); }, 20000))
        << message().toStdString();
}

TEST_F(SettingsPage, HostTextsInMessagesAreNeverReadAsMarkup)
{
    fakes::FakeHttpServer images;
    images.setHandler([](const fakes::FakeRequest &) {
        fakes::FakeResponse r;
        r.contentType = "image/png";
        r.body = kPngHeader;
        return r;
    });
    ASSERT_TRUE(images.listen());
    qputenv("QUORVIX_ENDPOINT_SERVERDOMAINPROBEURL", (images.baseUrl() + "/{domain}/images/cancel.png").toUtf8());
    AppSetting::setUserStringConfig("srvdomains", "<b>x</b>.test");
    AppSetting::setUserStringConfig("usedDomain", "<b>x</b>.test");
    show();
    screens::click(screens::find("serverHostTest"));
    ASSERT_TRUE(testenv::waitUntil([] { return message().contains("<b>") && message().contains("test"); }))
        << message().toStdString();
    EXPECT_EQ(screens::find<QLabel>("bottomMessageText")->textFormat(), Qt::PlainText);
}

TEST_F(SettingsPage, TheSidebarShowsThePageAfreshAndUnsavedEditsAreDropped)
{
    auto *acceleration = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(acceleration);
    screens::window();
    screens::click(screens::find("sidebarEntry_2"));
    QPointer<AcceleratorSettingsPage> page = acceleration->findChild<AcceleratorSettingsPage *>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->loaded(); }, 10000));
    EXPECT_EQ(screens::labelText("settingsTitle"), engine::tr(A + "title"));
    setText("httpPortField", "4000");
    screens::click(screens::find("sidebarEntry_0"));
    EXPECT_TRUE(page.isNull());
    AppSetting::setUserIntConfig("socksPort", 1090);  // changed meanwhile, say by the remote configuration
    screens::click(screens::find("sidebarEntry_2"));
    page = acceleration->findChild<AcceleratorSettingsPage *>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(testenv::waitUntil([&] { return field("socksPortField")->text() == "1090"; }));
    EXPECT_EQ(field("httpPortField")->text(), "2026");
}
