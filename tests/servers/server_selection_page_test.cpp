// The server page, clicked: lists, latency test against loopback servers, reuse
// of stored results, selection, and the control panel showing the page.
#include "servers_support.h"

#include "screens/network_acceleration/network_acceleration_page.h"
#include "screens/network_acceleration/subpages/control_panel_page.h"
#include "../screens/screens_fixture.h"
#include "utils/dynamic_residential_manager.h"
#include "engine/theme.h"
#include "widgets/card_style.h"
#include "widgets/reveal.h"

#include <QAccessible>
#include <QDateTime>
#include <QScopeGuard>
#include <QGridLayout>
#include <QScrollArea>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QAbstractButton>

namespace {

struct LoopbackCatalogue {
    QTcpServer up;
    quint16 down = 0;
    LoopbackCatalogue()
    {
        EXPECT_TRUE(up.listen(QHostAddress::LocalHost, 0));
        down = servers::closedPort();
        const QStringList rows = {servers::standardRow(1, QStringLiteral("Up"), QString::number(up.serverPort())),
                                  servers::standardRow(2, QStringLiteral("Down"), QString::number(down))};
        AppSetting::setUserStringConfig(QStringLiteral("zorvsrvlists"), rows.join(QLatin1Char(';')));
    }
};

QString badge(const QString &id) { return screens::labelText(QStringLiteral("latency_") + id); }

} // namespace

TEST(ServerSelectionPage, FirstLoadTestsEveryStandardServerAndStoresTheResults)
{
    LoopbackCatalogue catalogue;
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), 0);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1"));
    EXPECT_EQ(page->currentTab(), 1);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->latencies().size() == 2 && !page->isTesting(); }, 10000));
    EXPECT_GE(page->latencies().value(QStringLiteral("1")), 0);
    EXPECT_EQ(page->latencies().value(QStringLiteral("2")), -1);
    EXPECT_TRUE(badge(QStringLiteral("1")).endsWith(QStringLiteral("ms")));
    EXPECT_EQ(badge(QStringLiteral("2")), engine::tr(QStringLiteral("serverselectionpage.Timeout")));
    EXPECT_TRUE(testenv::waitUntil([] { return AppSetting::isConfigExist(QStringLiteral("ksrvms1")); }));
    EXPECT_FALSE(AppSetting::isConfigExist(QStringLiteral("ksrvms2"))) << "a failure is not stored";
    ASSERT_TRUE(testenv::waitUntil([] { return AppSetting::getUserIntConfig(QStringLiteral("kLastLatencyTest"), 0) != 0; }));
    EXPECT_GE(AppSetting::getUserIntConfig(QStringLiteral("kLastLatencyTest"), 0), before);
    // The IPv6-only servers are never measured.
    for (auto *label : screens::find(QStringLiteral("ipv6ServerList"))->findChildren<QLabel *>())
        if (label->objectName().startsWith(QStringLiteral("latency_"))) {
            EXPECT_EQ(label->text(), QStringLiteral("-"));
        }
    EXPECT_NE(screens::find(QStringLiteral("refreshLatency")), nullptr);
}

TEST(ServerSelectionPage, StoredResultsAreReusedInsideTheWindowAndAStaleWindowTestsAgain)
{
    LoopbackCatalogue catalogue;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The clock was set back: a stamp in the future still counts as fresh.
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), now + 60000);
    AppSetting::setUserIntConfig(QStringLiteral("ksrvms2"), 123);
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("2"));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->latencies().contains(QStringLiteral("2")); }));
    EXPECT_FALSE(page->isTesting());
    EXPECT_EQ(page->latencies().value(QStringLiteral("2")), 123);
    EXPECT_FALSE(page->latencies().contains(QStringLiteral("1")));
    EXPECT_EQ(badge(QStringLiteral("2")), QStringLiteral("123ms"));
    EXPECT_EQ(screens::find(QStringLiteral("latency_2"))->property("colour").toString(), QStringLiteral("#FF9800"));
    EXPECT_EQ(badge(QStringLiteral("1")), QStringLiteral("-"));

    // The refresh button measures again and leaves the stamp alone.
    screens::click(screens::find(QStringLiteral("refreshLatency")));
    EXPECT_TRUE(page->isTesting());
    EXPECT_NE(screens::find(QStringLiteral("latencyTesting")), nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->isTesting(); }, 10000));
    EXPECT_EQ(page->latencies().value(QStringLiteral("2")), -1);
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("ksrvms2"), 0), 123) << "the older value stays stored";
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("kLastLatencyTest"), 0), now + 60000);
}

// The stored results serve while at most 604800 ms have passed since the last
// whole-list test; one millisecond more and the list is measured again.
TEST(ServerSelectionPage, StoredLatenciesServeForExactly604800Milliseconds)
{
    LoopbackCatalogue catalogue;
    constexpr qint64 last = 1700000000000;
    AppSetting::setUserIntConfig(QStringLiteral("ksrvms1"), 7);
    AppSetting::removeUserConfig(QStringLiteral("ksrvms2"));
    const auto restore = qScopeGuard([] { ServerSelectionPage::setClockForTests({}); });
    for (const qint64 elapsed : {ServerSelectionPage::kLatencyReuseMs, ServerSelectionPage::kLatencyReuseMs + 1}) {
        SCOPED_TRACE(elapsed);
        AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), last);
        ServerSelectionPage::setClockForTests([elapsed] { return last + elapsed; });
        servers::Selection selection;
        QPointer<ServerSelectionPage> page = servers::showPage(selection, QStringLiteral("1"));
        const bool stale = elapsed > ServerSelectionPage::kLatencyReuseMs;
        if (stale) {
            ASSERT_TRUE(testenv::waitUntil([&] { return page->latencies().size() == 2 && !page->isTesting(); }, 10000));
            EXPECT_EQ(page->latencies().value(QStringLiteral("2")), -1);
            EXPECT_TRUE(testenv::waitUntil([] { return AppSetting::getUserIntConfig(QStringLiteral("kLastLatencyTest"), 0) == last + ServerSelectionPage::kLatencyReuseMs + 1; }));
        } else {
            ASSERT_TRUE(testenv::waitUntil([&] { return page->latencies().contains(QStringLiteral("1")); }));
            EXPECT_FALSE(page->isTesting());
            EXPECT_EQ(page->latencies(), (QHash<QString, int>{{QStringLiteral("1"), 7}}));
            EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("kLastLatencyTest"), 0), last);
        }
        delete page;
    }
    AppSetting::removeUserConfig(QStringLiteral("ksrvms1"));
}

// Results are saved together when the run ends; a page that goes mid-run still saves
// what it measured.
TEST(ServerSelectionPage, APageLeftDuringALatencyRunStoresWhatItMeasured)
{
    LoopbackCatalogue catalogue;
    AppSetting::removeUserConfig(QStringLiteral("ksrvms1"));
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), 0);
    servers::Selection selection;
    QPointer<ServerSelectionPage> page = servers::showPage(selection, QStringLiteral("1"));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->latencies().contains(QStringLiteral("1")); }, 10000));
    delete page;
    EXPECT_TRUE(testenv::waitUntil([] { return AppSetting::isConfigExist(QStringLiteral("ksrvms1")); }));
    EXPECT_FALSE(AppSetting::isConfigExist(QStringLiteral("ksrvms2")));
    EXPECT_TRUE(testenv::waitUntil([] { return AppSetting::getUserIntConfig(QStringLiteral("kLastLatencyTest"), 0) != 0; }));
    AppSetting::removeUserConfig(QStringLiteral("ksrvms1"));
}

TEST(ServerSelectionPage, ATapMovesTheCheckMarkThenReportsACopyOfTheRecord)
{
    LoopbackCatalogue catalogue;
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1"));
    EXPECT_TRUE(screens::find(QStringLiteral("serverRow_1"))->property("selected").toBool());
    screens::click(screens::find(QStringLiteral("serverRow_2")));
    EXPECT_EQ(page->selectedId(), QStringLiteral("2"));
    EXPECT_EQ(selection.calls, 0) << "the report follows 10 ms later";
    ASSERT_TRUE(testenv::waitUntil([&] { return selection.calls == 1; }));
    ASSERT_TRUE(selection.server);
    EXPECT_EQ(selection.server->value(QStringLiteral("id")).toString(), QStringLiteral("2"));
    EXPECT_FALSE(selection.keepOpen);
    testenv::waitUntil([] { return screens::find(QStringLiteral("serverRow_2"))->property("selected").toBool(); }, 10000);
    EXPECT_TRUE(screens::find(QStringLiteral("serverRow_2"))->property("selected").toBool());

    screens::click(screens::find(QStringLiteral("serverBackButton")));
    EXPECT_EQ(selection.calls, 2);
    EXPECT_FALSE(selection.server);
}

// A selection restyles the row or cell it leaves and the one it reaches; the tabs,
// their rows and grids stay the widgets they were.
TEST(ServerSelectionPage, ASelectionMovesTheCheckMarkAndRebuildsNothing)
{
    LoopbackCatalogue catalogue;
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    const QString allocated =
        testenv::await(DynamicResidentialManager::add("JP", "Japan", "", "rp01x", "6", "u1")).value("id").toString();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1"));
    testenv::drainEvents();
    QList<QPointer<QWidget>> kept;
    for (int tab = 0; tab < page->tabCount(); ++tab)
        kept << screens::find<QScrollArea>(QStringLiteral("serverTab%1").arg(tab))->widget();
    const QPointer<QWidget> row1 = screens::find(QStringLiteral("serverRow_1"));
    const QPointer<QWidget> row2 = screens::find(QStringLiteral("serverRow_2"));
    const QPointer<ServerSelectionGrid> grid = page->grid(QStringLiteral("dynamicResidentialGrid"));
    ASSERT_TRUE(row1 && row2 && grid);
    const auto checkShown = [](QWidget *row) { return row->findChild<QLabel *>(QStringLiteral("selectedMark"))->isVisibleTo(row); };
    EXPECT_TRUE(checkShown(row1));
    EXPECT_FALSE(checkShown(row2));

    // From a list row to a residential cell, and back to another row.
    servers::tapCell(grid, allocated);
    EXPECT_EQ(page->selectedId(), allocated);
    EXPECT_EQ(grid->selectedId(), allocated);
    EXPECT_FALSE(row1->property("selected").toBool());
    EXPECT_FALSE(checkShown(row1));
    ASSERT_TRUE(testenv::waitUntil([&] { return selection.calls == 1; }));
    EXPECT_EQ(selection.server->value(QStringLiteral("id")).toString(), allocated);
    screens::click(row2);
    EXPECT_TRUE(row2->property("selected").toBool());
    EXPECT_TRUE(checkShown(row2));
    EXPECT_TRUE(grid->selectedId() == QStringLiteral("2"));

    // The rotating-IP switch only stores its value and shows it.
    page->findChild<QTabBar *>(QStringLiteral("serverTabBar"))->setCurrentIndex(0);
    screens::find<QAbstractButton>(QStringLiteral("rotatingIpCheck"))->click();
    EXPECT_TRUE(AppSetting::getUserBoolConfig(QStringLiteral("res_rotating_port"), false));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int tab = 0; tab < kept.size(); ++tab)
        EXPECT_TRUE(kept.at(tab) && kept.at(tab) == screens::find<QScrollArea>(QStringLiteral("serverTab%1").arg(tab))->widget()) << tab;
    EXPECT_TRUE(row1 && row2 && grid);
    AppSetting::removeUserConfig(QStringLiteral("res_rotating_port"));
    testenv::await(DynamicResidentialManager::saveAll({}));
}

// Names from the catalogue and the user's relays are shown as written, never as markup.
TEST(ServerSelectionPage, ServerAndRelayNamesArePlainText)
{
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    AppSetting::setUserStringConfig(QStringLiteral("zorvsrvlists"), servers::standardRow(1, QStringLiteral("<b>Bold</b>"), "1"));
    servers::Selection selection;
    servers::showPage(selection, QStringLiteral("1"));
    auto *name = screens::find<QLabel>(QStringLiteral("serverName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QStringLiteral("<b>Bold</b>"));
}

TEST(ServerSelectionPage, EmptyListsShowTheirCardAndAnEmptyMobileListHidesItsSection)
{
    AppSetting::setUserStringConfig(QStringLiteral("zorvsrvlists"), servers::standardRow(1, "A", "1"));
    AppSetting::setUserStringConfig(QStringLiteral("ipv6OnlyServers"), QString());
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, std::nullopt);
    EXPECT_EQ(page->currentTab(), 1);
    EXPECT_EQ(page->tabCount(), 2);
    QStringList cards;
    for (auto *label : screens::find(QStringLiteral("serverTab1"))->findChildren<QLabel *>(QStringLiteral("noServersAvailable")))
        cards << label->text();
    EXPECT_EQ(cards, QStringList{engine::tr(QStringLiteral("serverselectionpage.No_servers_available"))}) << "the IPv6-only list's";
    const QString mobileTitle = engine::tr(QStringLiteral("serverselectionpage.Mobile_servers"));
    for (auto *label : screens::find(QStringLiteral("serverTab0"))->findChildren<QLabel *>())
        EXPECT_NE(label->text(), mobileTitle);
    AppSetting::removeUserConfig(QStringLiteral("ipv6OnlyServers"));
}

// A standard table that cannot be read fails the load: the page says why and
// shows nothing it could not read.
TEST(ServerSelectionPage, AMalformedStandardTableFailsTheLoadWithItsReason)
{
    AppSetting::setUserStringConfig(QStringLiteral("zorvsrvlists"), QStringLiteral("bad-row"));
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    screens::setUpApp();
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 1);
    auto *page = new ServerSelectionPage(QStringLiteral("1"), [](std::optional<ServerRecord>, bool) {}, false);
    engine::AppHost::instance().runApp(page);
    screens::window();
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->isLoading(); }, 10000));
    EXPECT_FALSE(page->loadedOnce());
    EXPECT_TRUE(page->standardServers().isEmpty());
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find(QStringLiteral("bottomMessage")) != nullptr; }, 3000));
    EXPECT_TRUE(screens::labelText(QStringLiteral("bottomMessageText")).startsWith(QStringLiteral("Load servers failed: Standard server row 1 of 1")))
        << screens::labelText(QStringLiteral("bottomMessageText")).toStdString();
}

TEST(ServerSelectionPage, RotatingIpCheckboxStoresTheOption)
{
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    AppSetting::setUserStringConfig(QStringLiteral("zorvsrvlists"), servers::standardRow(1, "A", "1"));
    servers::Selection selection;
    servers::showPage(selection, QStringLiteral("15001"));
    auto *check = screens::find<QAbstractButton>(QStringLiteral("rotatingIpCheck"));
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isChecked());
    check->click();
    EXPECT_TRUE(AppSetting::getUserBoolConfig(QStringLiteral("res_rotating_port"), false));
    testenv::waitUntil([] { return screens::find<QAbstractButton>(QStringLiteral("rotatingIpCheck"))->isChecked(); }, 10000);
    EXPECT_TRUE(screens::find<QAbstractButton>(QStringLiteral("rotatingIpCheck"))->isChecked());
}

TEST(ServerSelectionPage, ControlPanelShowsThePageAndStoresThePickedServer)
{
    LoopbackCatalogue catalogue;
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 1);
    AppSetting::setUserStringConfig(QStringLiteral("zorvserver"), QStringLiteral("1"));
    screens::setUpApp();
    ScriptedHost host;
    auto *acceleration = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(acceleration);
    screens::window();
    auto *panel = acceleration->findChild<ControlPanelPage *>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->loaded(); }, 10000));

    screens::click(screens::find(QStringLiteral("serverSelector")));
    auto *page = panel->findChild<ServerSelectionPage *>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->geometry(), panel->rect());
    ASSERT_TRUE(testenv::waitUntil([&] { return page->loadedOnce(); }, 10000));
    EXPECT_EQ(page->selectedId(), QStringLiteral("1"));

    QPointer<ServerSelectionPage> guard(page);
    screens::click(screens::find(QStringLiteral("serverRow_2")));
    ASSERT_TRUE(testenv::waitUntil([&] { return guard.isNull(); }));
    ASSERT_TRUE(testenv::waitUntil([] { return AppSetting::getUserStringConfig(QStringLiteral("zorvserver"), {}) == "2"; }));
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->currentServer() && panel->currentServer()->value("id") == "2"; }));
    EXPECT_EQ(host.count("startProxy"), 0) << "a disconnected panel only stores the server";

    // The same server again only hides the page.
    screens::click(screens::find(QStringLiteral("serverSelector")));
    page = panel->findChild<ServerSelectionPage *>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->loadedOnce(); }, 10000));
    guard = page;
    screens::click(screens::find(QStringLiteral("serverRow_2")));
    ASSERT_TRUE(testenv::waitUntil([&] { return guard.isNull(); }));
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("zorvserver"), {}), QStringLiteral("2"));
}

TEST(ServerSelectionPage, ALatencyResultRepaintsItsBadgeAndLeavesTheTabsAsTheyAre)
{
    LoopbackCatalogue catalogue;
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1"));
    testenv::spin(200); // fixed: the grids settle to the window's width first, with no signal to wait for
    QPointer<QWidget> row = screens::find(QStringLiteral("serverRow_1"));
    QPointer<QWidget> badge1 = screens::find(QStringLiteral("latency_1"));
    QPointer<QWidget> residential = screens::find<QScrollArea>(QStringLiteral("serverTab0"))->widget();
    ASSERT_TRUE(row && badge1 && residential);
    EXPECT_EQ(badge(QStringLiteral("1")), QStringLiteral("-"));
    screens::click(screens::find(QStringLiteral("refreshLatency")));
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->isTesting(); }, 10000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The same widgets, with the new figures.
    EXPECT_TRUE(row && badge1 && residential);
    EXPECT_TRUE(badge(QStringLiteral("1")).endsWith(QStringLiteral("ms")));
    EXPECT_EQ(screens::find(QStringLiteral("latency_1"))->property("colour").toString(), QStringLiteral("#4CAF50"));
    EXPECT_EQ(badge(QStringLiteral("2")), engine::tr(QStringLiteral("serverselectionpage.Timeout")));
    EXPECT_NE(screens::find(QStringLiteral("refreshLatency")), nullptr);
}

// A shown tab's section headers slide in and its lists grow in; a rebuild after a
// click does not play them again, and a tab change builds nothing again.
TEST(ServerSelectionPage, AShownTabsHeadersAndListsMakeTheirEntranceOnce)
{
    LoopbackCatalogue catalogue;
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    servers::Selection selection;
    servers::showPage(selection, QStringLiteral("1"));
    const auto entrances = [](int tab) {
        QStringList motions;
        QWidget *content = screens::find<QScrollArea>(QStringLiteral("serverTab%1").arg(tab))->widget();
        for (QWidget *part : content->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (auto *effect = dynamic_cast<RevealEffect *>(part->graphicsEffect()))
                motions << (effect->progress() < 1 ? QString() : QStringLiteral("ended "))
                               + (part->findChild<QToolButton *>(QStringLiteral("sectionInfo")) ? QStringLiteral("header")
                                                                                               : QStringLiteral("list"));
        return motions;
    };
    const auto settled = [&] { return testenv::waitUntil([&] { return entrances(0).isEmpty() && entrances(1).isEmpty(); }, 3000); };
    ASSERT_TRUE(settled());

    // A tab change shows the tabs as they are built: nothing is built again.
    const QPointer<QWidget> residential = screens::find<QScrollArea>(QStringLiteral("serverTab0"))->widget();
    const QPointer<QWidget> unlimited = screens::find<QScrollArea>(QStringLiteral("serverTab1"))->widget();
    screens::find<QTabBar>(QStringLiteral("serverTabBar"))->setCurrentIndex(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(residential && residential == screens::find<QScrollArea>(QStringLiteral("serverTab0"))->widget());
    EXPECT_TRUE(unlimited && unlimited == screens::find<QScrollArea>(QStringLiteral("serverTab1"))->widget());
    // Dynamic and static residential (no mobile servers here): each header, then its grid.
    EXPECT_EQ(entrances(0), QStringList({"header", "list", "header", "list"}));
    EXPECT_TRUE(entrances(1).isEmpty());
    ASSERT_TRUE(settled());

    screens::find<QTabBar>(QStringLiteral("serverTabBar"))->setCurrentIndex(1);
    EXPECT_EQ(entrances(1), QStringList({"header", "list", "header", "list"}));
    ASSERT_TRUE(settled());
    screens::click(screens::find(QStringLiteral("serverRow_2")));
    EXPECT_TRUE(entrances(1).isEmpty()) << "a selection redraws the tab without an entrance";
    EXPECT_TRUE(entrances(0).isEmpty());
}

TEST(ServerSelectionPage, TheResidentialGridFollowsTheWidthAcrossItsBreak)
{
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    AppSetting::setUserStringConfig(QStringLiteral("zorvsrvlists"), servers::standardRow(1, "A", "1"));
    struct Case {
        int width, columns;
    };
    // Enough cells to fill three columns.
    QList<DynamicResidentialEntry> entries;
    for (int i = 0; i < 4; ++i)
        entries.append({{"id", QString::number(101000 + i)}, {"suf", "127.0.0.1"}, {"num", "1"}, {"displayName", "E"},
                        {"relayIndex", "2"}, {"relayUser", "JP-1"}, {"flag", "JP"}, {"sort", "2"}});
    testenv::await(DynamicResidentialManager::saveAll(entries));
    servers::Selection selection;
    servers::showPage(selection, QStringLiteral("15001"));
    QMainWindow *w = screens::window();
    auto columnsShown = [] {
        auto *grid = screens::find<ServerSelectionGrid>(QStringLiteral("dynamicResidentialGrid"));
        return grid ? grid->columns() : -1;
    };
    for (const Case c : {Case{500, 2}, Case{1000, 3}, Case{520, 2}, Case{760, 3}}) {
        SCOPED_TRACE(c.width);
        w->resize(c.width, 700);
        EXPECT_TRUE(testenv::waitUntil([&] { return columnsShown() == c.columns; }));
        // Every row shows whole at the new width: the grid is as tall as its rows there.
        auto *grid = screens::find<ServerSelectionGrid>(QStringLiteral("dynamicResidentialGrid"));
        ASSERT_TRUE(grid);
        EXPECT_TRUE(testenv::waitUntil([&] { return grid->height() == grid->heightForWidth(grid->width()); }))
            << grid->height() << " for " << grid->heightForWidth(grid->width());
    }
    testenv::await(DynamicResidentialManager::saveAll({}));
}

TEST(ServerSelectionPage, TheInfoDialogHasACloseButtonAndADividerAboveItsText)
{
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    AppSetting::setUserStringConfig(QStringLiteral("zorvsrvlists"), servers::standardRow(1, "A", "1"));
    servers::Selection selection;
    servers::showPage(selection, QStringLiteral("1"));
    QWidget *info = nullptr;
    for (auto *b : screens::window()->findChildren<QWidget *>(QStringLiteral("sectionInfo")))
        if (b->isVisible())
            info = b;
    screens::click(info);
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find(QStringLiteral("serverInfoDialog")) != nullptr; }));
    EXPECT_NE(screens::find(QStringLiteral("serverInfoDivider")), nullptr);
    screens::click(screens::find(QStringLiteral("simpleDialogClose")));
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
}

// The residential grid as assistive tools see it: a list of its cells, each
// named as shown, that follows the keyboard and the selection.
TEST(ServerSelectionPage, TheResidentialGridExposesItsCellsToAssistiveTools)
{
    LoopbackCatalogue catalogue;
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    const auto cleanUp = qScopeGuard([] { testenv::await(DynamicResidentialManager::saveAll({})); });
    QStringList added;
    for (const char *country : {"JP", "DE"})
        added << testenv::await(DynamicResidentialManager::add(country, QString::fromLatin1(country) + " home", "", "rp01x", "6", "u1"))
                     .value("id")
                     .toString();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1"));
    ServerSelectionGrid *grid = page->grid(QStringLiteral("dynamicResidentialGrid"));
    ASSERT_NE(grid, nullptr);
    grid->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(grid->window()));

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    QStringList names;
    QList<QAccessibleInterface *> cells;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *child = list->child(i);
        ASSERT_NE(child, nullptr) << i;
        if (child->role() != QAccessible::ListItem)
            continue;
        cells << child;
        names << child->text(QAccessible::Name);
        EXPECT_EQ(list->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), list);
        EXPECT_EQ(list->childAt(child->rect().center().x(), child->rect().center().y()), child);
    }
    ASSERT_EQ(cells.size(), grid->count());
    for (int i = 0; i < grid->count(); ++i)
        EXPECT_EQ(names.at(i), grid->nameOf(grid->idAt(i))) << i;

    // The keyboard moves the focused cell; Space selects it.
    grid->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(testenv::waitUntil([&] { return grid->hasFocus(); }));
    const int start = grid->cellIndex(grid->focusedId());
    ASSERT_GE(start, 0);
    EXPECT_TRUE(cells.at(start)->state().focused);
    const int next = start + 1 < grid->count() ? start + 1 : start - 1;
    QTest::keyClick(grid, next > start ? Qt::Key_Right : Qt::Key_Left);
    EXPECT_TRUE(cells.at(next)->state().focused);
    EXPECT_FALSE(cells.at(start)->state().focused);
    EXPECT_EQ(list->focusChild(), cells.at(next));
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_TRUE(testenv::waitUntil([&] { return cells.at(next)->state().selected; }));
    EXPECT_FALSE(cells.at(start)->state().selected);

    // Pressed through its action, as a screen reader does.
    QAccessibleActionInterface *press = cells.at(start)->actionInterface();
    ASSERT_NE(press, nullptr);
    press->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(testenv::waitUntil([&] { return grid->selectedId() == grid->idAt(start); }));
    EXPECT_TRUE(cells.at(start)->state().selected);
    // Each choice reaches the page's caller a moment later: both are awaited, so
    // none lands in this test's selection once it has gone.
    EXPECT_TRUE(testenv::waitUntil([&] { return selection.calls == 2; }));
    EXPECT_EQ(selection.server.value_or(ServerRecord{}).value(QStringLiteral("id")).toString(), grid->idAt(start));
}

// In the light theme too, a slow server's latency reads at 4.5:1 on the surface: the
// alert red (of "Timeout" as of a slow server) read 3.4:1 there.
TEST(ServerSelectionPage, ASlowServersLatencyReadsOnTheLightSurface)
{
    const engine::Theme saved = engine::AppTheme::current();
    const auto restore = qScopeGuard([saved] { engine::AppTheme::instance().setTheme(saved); });
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::light(saved.scheme));
    LoopbackCatalogue catalogue;
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    AppSetting::setUserIntConfig(QStringLiteral("ksrvms2"), 500);
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1"));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->latencies().contains(QStringLiteral("2")); }));
    auto *badge = screens::find<QLabel>(QStringLiteral("latency_2"));
    EXPECT_EQ(badge->property("colour").toString(), CardStyle::kAlert);
    const QColor ink(badge->styleSheet().section(QLatin1Char(':'), 1).remove(QLatin1Char(';')).trimmed());
    EXPECT_GE(engine::contrastRatio(ink, engine::AppTheme::current().surface), 4.5);
}

// In the dark theme the latency text reads at 4.5:1 on its row: on the selected
// row's highlight as on the surface, and again after the selection moves.
TEST(ServerSelectionPage, TheLatencyTextReadsOnTheSelectedRowInTheDarkTheme)
{
    const engine::Theme saved = engine::AppTheme::current();
    const auto restore = qScopeGuard([saved] { engine::AppTheme::instance().setTheme(saved); });
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::dark(saved.scheme));
    LoopbackCatalogue catalogue;
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    AppSetting::setUserIntConfig(QStringLiteral("ksrvms1"), 50);
    AppSetting::setUserIntConfig(QStringLiteral("ksrvms2"), 500);
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1"));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->latencies().size() == 2; }));
    const auto contrastOf = [](const QString &id, bool selected) {
        auto *badge = screens::find<QLabel>(QStringLiteral("latency_") + id);
        const QColor ink(badge->styleSheet().section(QLatin1Char(':'), 1).remove(QLatin1Char(';')).trimmed());
        const QColor ground = selected ? badge->palette().color(QPalette::Highlight) : engine::AppTheme::current().surface;
        return engine::contrastRatio(ink, ground);
    };
    EXPECT_GE(contrastOf("1", true), 4.5);
    EXPECT_GE(contrastOf("2", false), 4.5);
    screens::click(screens::find(QStringLiteral("serverRow_2")));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->selectedId() == QStringLiteral("2"); }));
    EXPECT_GE(contrastOf("2", true), 4.5);
    EXPECT_GE(contrastOf("1", false), 4.5);
}
