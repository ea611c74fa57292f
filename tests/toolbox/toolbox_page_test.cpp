// The toolbox page: its grid, the exit-address lookup (direct, through the SOCKS
// port, cancelled, failed) and the DNS list, clicked on an offscreen window.
#include "toolbox_support.h"

#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/translations.h"
#include "fakes/fake_lookup_services.h"
#include "fakes/fake_socks5_server.h"
#include "screens/network_acceleration/subpages/toolbox_page.h"
#include "screens/network_acceleration/subpages/tools/diagnostic_dialog.h"
#include "screens/network_acceleration/subpages/tools/network_speed_test_dialog.h"
#include "screens/network_acceleration/subpages/tools/port_scanner_dialog.h"
#include "services/proxy_service.h"
#include "utils/appsetting.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <functional>
#include <QTcpServer>
#include <gtest/gtest.h>

using toolbox::tr;
using toolbox::closedPort;

namespace {

ToolboxPage *showToolbox(int width = 1000)
{
    screens::setUpApp();
    auto *page = new ToolboxPage;
    engine::AppHost::instance().runApp(page);
    QMainWindow *w = screens::window();
    w->resize(width, 760);
    testenv::drainEvents();
    return page;
}

void clickCard(ToolboxPage *page, int index)
{
    screens::click(page->findChild<QWidget *>(QStringLiteral("toolCard%1").arg(index)));
}


void setRunning(ScriptedHost &host, bool running)
{
    host.answer("getProxyStats", QVariantMap{{"success", true}});
    if (running)
        testenv::await(ProxyService::instance().getProxyStats());
    else
        testenv::await(ProxyService::instance().stopProxy());
    ASSERT_EQ(ProxyService::instance().isRunning(), running);
}

// The host answers the DNS list once release is set: held on its thread, bounded.
void answerDnsWhenReleased(ScriptedHost &host, const std::atomic<bool> &release)
{
    host.answer("getDNSList", [&release](const QVariant &) {
        for (int i = 0; i < 600 && !release; ++i)
            QThread::msleep(5);   // polls the test's release from the host's thread
        return QVariant(QVariantMap{{"success", true}, {"dnsEntries", QVariantList{"192.0.2.53"}}});
    });
}

// Closes the result dialog and waits until it is gone.
void closeResult(QWidget *dialog)
{
    screens::click(dialog->findChild<QWidget *>("toolResultClose"));
    ASSERT_TRUE(testenv::waitUntil([] { return toolbox::gone("toolResultDialog"); }, 3000));
}

} // namespace

TEST(ToolboxPage, ShowsSixToolCardsInThreeColumnsWideAndTwoNarrow)
{
    ToolboxPage *page = showToolbox(1000);
    EXPECT_EQ(screens::labelText("toolboxTitle"), "Network Toolbox");
    const char *titles[] = {"network_acceleration.toolbox.tools.ip_lookup", "network_acceleration.toolbox.tools.diagnostic",
                            "network_acceleration.toolbox.tools.faq", "network_acceleration.toolbox.tools.speed_test",
                            "network_acceleration.toolbox.tools.dns_query", "network_acceleration.toolbox.tools.port_scan"};
    for (int i = 0; i < 6; ++i) {
        QWidget *card = page->findChild<QWidget *>(QStringLiteral("toolCard%1").arg(i));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(toolbox::textOf(card, "toolCardTitle"), tr(titles[i]));
    }
    EXPECT_EQ(page->columnCount(), 3);
    screens::window()->resize(560, 760);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->columnCount() == 2; }, 2000));
    // A small card cuts its description after two lines.
    screens::window()->resize(320, 760);
    testenv::waitUntil([&] { return toolbox::textOf(page->findChild<QWidget *>("toolCard0"), "toolCardDesc").endsWith(QChar(0x2026)); }, 10000);
    const QString desc = toolbox::textOf(page->findChild<QWidget *>("toolCard0"), "toolCardDesc");
    EXPECT_TRUE(desc.endsWith(QChar(0x2026))) << desc.toStdString();
    EXPECT_TRUE(tr("network_acceleration.toolbox.tools.ip_lookup_desc").startsWith(desc.chopped(1).left(10)));
    EXPECT_EQ(ToolboxPage::columnsFor(599), 2);
    EXPECT_EQ(ToolboxPage::columnsFor(600), 3);
}

TEST(ToolboxPage, ExitTextFormatsThePlaceAndKeepsEmptyFields)
{
    const QVariantMap hk{{"success", true}, {"ip", "198.51.100.4"}, {"country", "China"}, {"region", ""}, {"city", "Hong Kong"}};
    EXPECT_EQ(ToolboxPage::exitText(hk, false), "198.51.100.4 \n(Hong Kong of China, , China)");
    EXPECT_EQ(ToolboxPage::exitText(hk, true), "198.51.100.4 \n(China, , Hong Kong of China)");
    const QVariantMap bare{{"success", true}, {"ip", "198.51.100.5"}, {"country", ""}};
    EXPECT_EQ(ToolboxPage::exitText(bare, false), "198.51.100.5");
}

TEST(ToolboxPage, LookupWithoutProxyShowsTheDirectLineOnly)
{
    ScriptedHost host;
    fakes::FakeGeoIpService geo(fakes::FakeGeoIpService::Format::Generic);
    ASSERT_TRUE(geo.listen());
    AppSetting::setUserStringConfig("getipurldefault", geo.serviceUrl());
    ToolboxPage *page = showToolbox();
    setRunning(host, false);

    clickCard(page, 0);
    QWidget *dialog = toolbox::waitFor("toolResultDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toolbox::textOf(dialog, "ipStatusLine"),
              tr("network_acceleration.toolbox.tools_ip_lookup_proxy_status") + ": " +
                  tr("network_acceleration.toolbox.tools_ip_lookup_proxy_disabled"));
    EXPECT_TRUE(dialog->findChild<QLabel *>("ipStatusLine")->styleSheet().contains("#f44336"));
    EXPECT_EQ(toolbox::textOf(dialog, "ipDirectLine"),
              tr("network_acceleration.toolbox.tools_ip_lookup_direct_ip") + ": 203.0.113.20 \n(Frankfurt, Hesse, Germany)");
    EXPECT_EQ(dialog->findChild<QLabel *>("ipProxyLine"), nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>("ipVerdict"), nullptr);
    EXPECT_EQ(geo.requestCount(), 1);
    closeResult(dialog);

    // Place names come from a remote service: markup in them is shown, not rendered.
    geo.setPlace("203.0.113.20", "<b>Germany</b>", "DE", "<img src=x>", "Frankfurt");
    clickCard(page, 0);
    dialog = toolbox::waitFor("toolResultDialog");
    ASSERT_NE(dialog, nullptr);
    auto *direct = dialog->findChild<QLabel *>("ipDirectLine");
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(direct->text().contains("<b>Germany</b>"));
    EXPECT_EQ(direct->textFormat(), Qt::PlainText);
}

TEST(ToolboxPage, LookupThroughTheProxyGivesTheVerdict)
{
    struct Case {
        bool samePlace;
        bool globalMode;
        const char *verdictKey;
        const char *colour;
    };
    const Case cases[] = {
        {true, false, "network_acceleration.toolbox.tools_ip_lookup_warning", "#f44336"},
        {false, false, "network_acceleration.toolbox.tools_ip_lookup_smart_mode", "#4caf50"},
        {false, true, "network_acceleration.toolbox.tools_ip_lookup_global_mode", "#4caf50"},
    };
    ScriptedHost host;
    ToolboxPage *page = showToolbox();
    setRunning(host, true);
    for (const Case &c : cases) {
        fakes::FakeGeoIpService direct(fakes::FakeGeoIpService::Format::Generic);
        fakes::FakeGeoIpService exit(fakes::FakeGeoIpService::Format::Generic);
        ASSERT_TRUE(direct.listen());
        ASSERT_TRUE(exit.listen());
        // Only the place differs: the verdict compares whole texts.
        if (!c.samePlace)
            exit.setPlace("203.0.113.20", "Germany", "DE", "Bavaria", "Munich");
        fakes::FakeSocks5Server socks;
        ASSERT_TRUE(socks.listen());
        AppSetting::setUserStringConfig("getipurldefault", direct.serviceUrl());
        AppSetting::setUserStringConfig("getipurlsimple", exit.serviceUrl());
        AppSetting::setUserStringConfig("listenHost", "127.0.0.1");
        AppSetting::setUserIntConfig("socksPort", socks.port());
        AppSetting::setUserBoolConfig("globalModev3", c.globalMode);

        clickCard(page, 0);
        QWidget *dialog = toolbox::waitFor("toolResultDialog");
        ASSERT_NE(dialog, nullptr) << c.verdictKey;
        EXPECT_TRUE(toolbox::textOf(dialog, "ipStatusLine").endsWith(tr("network_acceleration.toolbox.tools_ip_lookup_proxy_enabled")));
        EXPECT_TRUE(toolbox::textOf(dialog, "ipProxyLine").contains("203.0.113.20"));
        EXPECT_EQ(toolbox::textOf(dialog, "ipVerdict"), tr(c.verdictKey));
        EXPECT_TRUE(dialog->findChild<QLabel *>("ipVerdict")->styleSheet().contains(c.colour));
        EXPECT_EQ(socks.requestCount(), 1);
        closeResult(dialog);
    }
}

TEST(ToolboxPage, AFailedProxyLookupShowsTheErrorDialog)
{
    ScriptedHost host;
    fakes::FakeGeoIpService geo(fakes::FakeGeoIpService::Format::Generic);
    ASSERT_TRUE(geo.listen());
    AppSetting::setUserStringConfig("getipurldefault", geo.serviceUrl());
    AppSetting::setUserStringConfig("getipurlsimple", geo.serviceUrl());
    AppSetting::setUserIntConfig("socksPort", closedPort());
    ToolboxPage *page = showToolbox();
    setRunning(host, true);

    clickCard(page, 0);
    QWidget *dialog = toolbox::waitFor("toolResultDialog", 20000);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toolbox::textOf(dialog, "toolResultTitle"), tr("network_acceleration.toolbox.tools_ip_lookup_error"));
    EXPECT_EQ(toolbox::textOf(dialog, "ipErrorDetails"),
              tr("network_acceleration.toolbox.tools_ip_lookup_error_details") + ": Exception: Failed to get proxy IP");
}

// A direct lookup that failed leaves nothing to compare: no green verdict, but its failure.
TEST(ToolboxPage, AFailedDirectLookupGivesNoVerdictWhileTheProxyRuns)
{
    ScriptedHost host;
    fakes::FakeGeoIpService exit(fakes::FakeGeoIpService::Format::Generic);
    ASSERT_TRUE(exit.listen());
    fakes::FakeSocks5Server socks;
    ASSERT_TRUE(socks.listen());
    const QString deadUrl = QStringLiteral("http://127.0.0.1:%1/json").arg(closedPort());
    AppSetting::setUserStringConfig("getipurldefault", deadUrl);
    AppSetting::setUserStringConfig("getipurlsimple", exit.serviceUrl());
    AppSetting::setUserStringConfig("listenHost", "127.0.0.1");
    AppSetting::setUserIntConfig("socksPort", socks.port());
    ToolboxPage *page = showToolbox();
    setRunning(host, true);

    clickCard(page, 0);
    QWidget *dialog = toolbox::waitFor("toolResultDialog", 20000);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toolbox::textOf(dialog, "ipDirectLine"), tr("network_acceleration.toolbox.tools_ip_lookup_direct_ip") + ": Unknown");
    EXPECT_TRUE(toolbox::textOf(dialog, "ipProxyLine").contains("203.0.113.20"));
    EXPECT_EQ(dialog->findChild<QLabel *>("ipVerdict"), nullptr);
    auto *failure = dialog->findChild<QLabel *>("ipDirectFailure");
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->text().startsWith(tr("network_acceleration.toolbox.tools_ip_lookup_error_details") +
                                           ": Exception: Failed to get direct IP"));
    EXPECT_TRUE(failure->styleSheet().contains("#f44336"));
    closeResult(dialog);
}

TEST(ToolboxPage, CancelClosesTheLoadingDialogAndNothingFollows)
{
    ScriptedHost host;
    fakes::FakeGeoIpService geo(fakes::FakeGeoIpService::Format::Generic);
    ASSERT_TRUE(geo.listen());
    geo.setDelayMs(1500);
    AppSetting::setUserStringConfig("getipurldefault", geo.serviceUrl());
    ToolboxPage *page = showToolbox();
    setRunning(host, false);

    clickCard(page, 0);
    QWidget *loading = toolbox::waitFor("toolLoadingDialog");
    ASSERT_NE(loading, nullptr);
    screens::click(loading->findChild<QPushButton *>("toolLoadingCancel"));
    ASSERT_TRUE(testenv::waitUntil([] { return toolbox::gone("toolLoadingDialog"); }, 1000));
    testenv::spin(2500);   // a fixed quiet window: the result would have come in it
    EXPECT_TRUE(toolbox::gone("toolResultDialog"));
}

TEST(ToolboxPage, DnsListShowsTheEntriesOrUnknown)
{
    struct Case {
        QVariant reply;
        QString shown;
    };
    const Case cases[] = {
        {QVariantMap{{"success", true}, {"dnsEntries", QVariantList{"192.0.2.53", "8.8.8.8"}}}, "[192.0.2.53, 8.8.8.8]"},
        {QVariantMap{{"success", true}, {"dnsEntries", QVariantList{}}}, "[]"},
        {QVariantMap{{"success", false}}, "Unknown"},
    };
    ScriptedHost host;
    ToolboxPage *page = showToolbox();
    for (const Case &c : cases) {
        host.answer("getDNSList", c.reply);
        clickCard(page, 4);
        QWidget *dialog = toolbox::waitFor("toolResultDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(toolbox::textOf(dialog, "dnsResultLine"), tr("network_acceleration.toolbox.tools_dns_query_result") + ": " + c.shown);
        closeResult(dialog);
    }
}

TEST(ToolboxPage, AFailedDnsListShowsTheErrorDialog)
{
    ScriptedHost host;
    ToolboxPage *page = showToolbox();
    host.answer("getDNSList", QVariant());  // no reply from the host
    clickCard(page, 4);
    QWidget *dialog = toolbox::waitFor("toolResultDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toolbox::textOf(dialog, "toolResultTitle"), tr("network_acceleration.toolbox.tools_dns_query_error"));
    EXPECT_EQ(toolbox::textOf(dialog, "dnsErrorDetails"),
              tr("network_acceleration.toolbox.tools_dns_query_error_details") + ": No reply from the host");
    EXPECT_EQ(dialog->findChild<QLabel *>("dnsResultLine"), nullptr);
    closeResult(dialog);

    // The host's own answer that it found no server is a result, not a failure.
    host.answer("getDNSList", QVariantMap{{"success", false}, {"error", "No DNS servers found"}});
    clickCard(page, 4);
    dialog = toolbox::waitFor("toolResultDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toolbox::textOf(dialog, "dnsResultLine"), tr("network_acceleration.toolbox.tools_dns_query_result") + ": Unknown");
    closeResult(dialog);
}

// A result that comes while the window is hidden to the tray closes its loading
// card (the DNS card has no button) and waits, shown, for the window's return.
TEST(ToolboxPage, AResultThatArrivesWhileTheWindowIsHiddenIsShownWhenItComesBack)
{
    ScriptedHost host;
    std::atomic<bool> release{false};
    answerDnsWhenReleased(host, release);
    ToolboxPage *page = showToolbox();
    clickCard(page, 4);
    QPointer<QWidget> loading = toolbox::waitFor("toolLoadingDialog");
    ASSERT_NE(loading, nullptr);
    screens::window()->hide();
    release = true;
    ASSERT_TRUE(testenv::waitUntil([&] { return !engine::Dialogs::isOpen(loading); }, 5000)) << "the card closes while hidden";
    ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; }, 5000));
    screens::window()->show();
    QWidget *dialog = toolbox::waitFor("toolResultDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toolbox::textOf(dialog, "dnsResultLine"), tr("network_acceleration.toolbox.tools_dns_query_result") + ": [192.0.2.53]");
    EXPECT_TRUE(toolbox::gone("toolLoadingDialog"));
    closeResult(dialog);
}

TEST(ToolboxPage, EscapeDismissesALoadingCardAndItsResultIsDropped)
{
    ScriptedHost host;
    std::atomic<bool> release{false};
    answerDnsWhenReleased(host, release);
    ToolboxPage *page = showToolbox();
    clickCard(page, 4);
    QWidget *loading = toolbox::waitFor("toolLoadingDialog");
    ASSERT_NE(loading, nullptr);
    QWidget *barrier = engine::Dialogs::barrierOf(loading);
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(4, 4));
    testenv::spin(100);   // a fixed quiet window: a close would land in it
    EXPECT_FALSE(toolbox::gone("toolLoadingDialog")) << "a tap outside never closes a loading card";
    QTest::keyClick(barrier, Qt::Key_Escape);
    ASSERT_TRUE(testenv::waitUntil([] { return toolbox::gone("toolLoadingDialog"); }, 1000));
    release = true;
    testenv::spin(800);   // a fixed quiet window: the released result would come in it
    EXPECT_TRUE(toolbox::gone("toolResultDialog"));
    EXPECT_EQ(engine::Dialogs::openCount(), 0);
}

TEST(ToolboxPage, FaqFillsANarrowWindowAndIsADialogFromSixHundredPixels)
{
    for (int width : {599, 600}) {
        ToolboxPage *page = showToolbox(width);
        screens::window()->resize(width, 760);
        testenv::drainEvents();
        clickCard(page, 2);
        QWidget *faq = toolbox::waitFor("FaqDialog");
        ASSERT_NE(faq, nullptr);
        if (width == 599) {
            EXPECT_NE(faq->size(), QSize(800, 680));
        } else {
            // An 800 by 680 dialog, which gives way to a window narrower than itself.
            EXPECT_EQ(faq->maximumSize(), QSize(800, 680));
            EXPECT_LT(faq->width(), engine::Dialogs::barrierOf(faq)->width());
            EXPECT_TRUE(screens::window()->rect().contains(faq->geometry()));
        }
        engine::Dialogs::close(faq);
        ASSERT_TRUE(testenv::waitUntil([] { return toolbox::gone("FaqDialog"); }, 3000));
    }
}

TEST(ToolboxPage, DiagnosticAndSpeedTestFillANarrowWindowThePortScannerNever)
{
    struct Case {
        int card;
        const char *name;
        QSize wide;
        bool fillsNarrow;
    };
    const Case cases[] = {{1, "DiagnosticDialog", QSize(720, 640), true},
                          {3, "NetworkSpeedTestDialog", QSize(720, 640), true},
                          {5, "PortScannerDialog", QSize(), false}};
    for (const Case &c : cases) {
        for (int width : {599, 1000}) {
            ToolboxPage *page = showToolbox(width);
            screens::window()->resize(width, 760);
            testenv::drainEvents();
            clickCard(page, c.card);
            QWidget *dialog = toolbox::waitFor(c.name);
            ASSERT_NE(dialog, nullptr) << c.name;
            const bool filled = dialog->width() == engine::Dialogs::barrierOf(dialog)->width();
            EXPECT_EQ(filled, c.fillsNarrow && width == 599) << c.name << " at " << width;
            if (width == 1000 && c.wide.isValid())
                EXPECT_EQ(dialog->size(), c.wide) << c.name;
            // 600 pixels wide, or less in a window too narrow for that.
            if (!c.fillsNarrow)
                EXPECT_EQ(dialog->width(), width == 1000 ? 600 : width - 32);
            engine::Dialogs::close(dialog);
            ASSERT_TRUE(testenv::waitUntil([&] { return toolbox::gone(c.name); }, 3000));
        }
    }
}

// Each tool's dialog opens with the focus in its first field, or on its start
// button when it has none, and Enter there starts the tool, once.
TEST(ToolboxPage, EachToolOpensFocusedAndEnterStartsIt)
{
    screens::setUpApp();
    screens::window();
    struct Row {
        const char *tool;
        std::function<QWidget *()> open;
        const char *focused;
        std::function<bool(QWidget *)> started;
    } rows[] = {
        {"port scanner", [] { return new PortScannerDialog; }, "portScanHost",
         [](QWidget *d) { return static_cast<PortScannerDialog *>(d)->isScanning() || static_cast<PortScannerDialog *>(d)->isComplete(); }},
        {"diagnostic", [] { return new DiagnosticDialog; }, "diagnosticStart",
         [](QWidget *d) { return static_cast<DiagnosticDialog *>(d)->hasStarted; }},
        {"speed test", [] { return new NetworkSpeedTestDialog; }, "speedTestUrl",
         [](QWidget *d) { return static_cast<NetworkSpeedTestDialog *>(d)->isTesting(); }},
    };
    for (const Row &row : rows) {
        QWidget *dialog = row.open();
        engine::Dialogs::show(dialog);
        testenv::waitUntil([&] { return QApplication::focusWidget() && dialog->isAncestorOf(QApplication::focusWidget()); }, 10000);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << row.tool;
        EXPECT_EQ(focus->objectName().toStdString(), row.focused) << row.tool;
        if (auto *host = qobject_cast<QLineEdit *>(focus); host && host->text().isEmpty())
            QTest::keyClicks(host, QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(row.started(dialog)) << row.tool;
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_TRUE(testenv::waitUntil([&] { return row.started(dialog); }, 2000)) << row.tool;
        engine::Dialogs::close(dialog);
        testenv::drainEvents();
    }
}
