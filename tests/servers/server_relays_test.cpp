// The server page's own servers, clicked: relays (add, validation, clipboard
// import, copy, deleting the current relay) and allocated residential entries.
#include "servers_support.h"

#include "controllers/translation_controller.h"
#include "screens/network_acceleration/subpages/control_panel_page.h"
#include "engine/messages.h"
#include "engine/url_launcher.h"
#include "utils/dynamic_residential_manager.h"
#include "utils/sorvik_manager.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QVariantAnimation>

#include <utility>
#include <vector>

namespace {

void useRelayCatalogue()
{
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    AppSetting::setUserStringConfig(QStringLiteral("zorvsrvlists"), servers::standardRow(1, QStringLiteral("One"), "1"));
    AppSetting::setUserStringConfig(QStringLiteral("sorvikSrvs"), QStringLiteral("7,us01,2,USA 07,US07;8,jp01,1,Japan 08,JP08"));
}

QLineEdit *field(const QString &name) { return screens::find<QLineEdit>(name); }

QString bottomMessage() { return screens::labelText(QStringLiteral("bottomMessageText")); }

} // namespace

TEST(ServerRelays, AddingValidatesInOrderThenStoresTheRelayAndListsItWithoutItsPassword)
{
    useRelayCatalogue();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1000001"), true);
    EXPECT_EQ(page->currentTab(), 2);
    EXPECT_NE(screens::find(QStringLiteral("noRelays")), nullptr);

    screens::click(screens::find(QStringLiteral("addRelay")));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find(QStringLiteral("relayDialog")) != nullptr; }));
    EXPECT_EQ(screens::find<QComboBox>(QStringLiteral("relayParent"))->currentData().toString(), QStringLiteral("7"));
    // In English the parents read in English only.
    EXPECT_EQ(screens::find<QComboBox>(QStringLiteral("relayParent"))->currentText(), QStringLiteral("USA 07"));
    screens::click(screens::find(QStringLiteral("relaySave")));
    EXPECT_EQ(bottomMessage(), engine::tr(QStringLiteral("serverselectionpage.Name_required")));
    field(QStringLiteral("relayName"))->setText(QStringLiteral("  Office "));
    screens::click(screens::find(QStringLiteral("relaySave")));
    EXPECT_EQ(bottomMessage(), engine::tr(QStringLiteral("serverselectionpage.Host_required")));
    field(QStringLiteral("relayHost"))->setText(QStringLiteral("127.0.0.1"));
    screens::click(screens::find(QStringLiteral("relaySave")));
    EXPECT_EQ(bottomMessage(), engine::tr(QStringLiteral("serverselectionpage.Port_required")));
    EXPECT_EQ(engine::Dialogs::openCount(), 1);

    QGuiApplication::clipboard()->setText(QStringLiteral("socks5h://bob:pa:ss@word@127.0.0.1:1081"));
    screens::click(screens::find(QStringLiteral("relayPaste")));
    EXPECT_EQ(field(QStringLiteral("relayHost"))->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(field(QStringLiteral("relayPort"))->text(), QStringLiteral("1081"));
    EXPECT_EQ(field(QStringLiteral("relayUser"))->text(), QStringLiteral("bob"));
    EXPECT_EQ(field(QStringLiteral("relayPassword"))->text(), QStringLiteral("pa:ss@word"));
    EXPECT_EQ(field(QStringLiteral("relayPassword"))->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field(QStringLiteral("relayName"))->text(), QStringLiteral("  Office ")) << "the name stays";
    QGuiApplication::clipboard()->setText(QStringLiteral("127.0.0.1:1082"));
    screens::click(screens::find(QStringLiteral("relayPaste")));
    EXPECT_EQ(bottomMessage(), engine::tr(QStringLiteral("serverselectionpage.Invalid_clipboard_format")));
    EXPECT_EQ(field(QStringLiteral("relayPort"))->text(), QStringLiteral("1081"));

    screens::click(screens::find(QStringLiteral("relaySave")));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->relayServers().size() == 1 && !page->isLoading(); }));
    const QList<SorvikRelayEntry> stored = testenv::await(SorvikManager::getAll());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().value("displayName").toString(), QStringLiteral("Office"));
    EXPECT_EQ(stored.first().value("parentId").toString(), QStringLiteral("7"));
    EXPECT_EQ(stored.first().value("relayPass").toString(), QStringLiteral("pa:ss@word"));
    EXPECT_EQ(bottomMessage(), engine::tr(QStringLiteral("serverselectionpage.Server_added")));
    const QString id = stored.first().value("id").toString();
    EXPECT_EQ(screens::labelText(QStringLiteral("relaySubtitle")), QStringLiteral("bob@127.0.0.1:1081"));
    for (auto *label : screens::find(QStringLiteral("serverTab2"))->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("pa:ss@word")));
    EXPECT_EQ(screens::labelText(QStringLiteral("relayTitle")), QStringLiteral("Office ⇄ USA 07"));
    EXPECT_EQ(screens::find<QLabel>(QStringLiteral("relayTitle"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(screens::find<QLabel>(QStringLiteral("relaySubtitle"))->textFormat(), Qt::PlainText);
    EXPECT_NE(screens::find(QStringLiteral("relayRow_") + id), nullptr);
}

// Enter in the add dialog presses Save, once: an empty form says what is missing
// and stays; a filled one adds the relay and closes.
TEST(ServerRelays, EnterInTheAddDialogSavesOnce)
{
    useRelayCatalogue();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1000001"), true);
    screens::click(screens::find(QStringLiteral("addRelay")));
    QWidget *dialog = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] { return (dialog = ui::visible("relayDialog")) != nullptr; }));
    testenv::drainEvents();
    struct Row {
        std::vector<std::pair<const char *, const char *>> typed;
        const char *message;
        bool open;
    } rows[] = {
        {{}, "serverselectionpage.Name_required", true},
        {{{"relayName", "Office"}, {"relayHost", "127.0.0.1"}, {"relayPort", "1081"}}, "serverselectionpage.Server_added", false},
    };
    for (const Row &row : rows) {
        for (const auto &[name, text] : row.typed)
            dialog->findChild<QLineEdit *>(QString::fromLatin1(name))->setText(QString::fromLatin1(text));
        engine::Messages::clearAll();
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && dialog->isAncestorOf(focus)) << row.message;
        QTest::keyClick(focus, Qt::Key_Return);
        ASSERT_TRUE(testenv::waitUntil([&] { return bottomMessage() == engine::tr(QString::fromLatin1(row.message)); })) << row.message;
        EXPECT_EQ(engine::Dialogs::openCount() == 1, row.open) << row.message;
    }
    ASSERT_TRUE(testenv::waitUntil([&] { return page->relayServers().size() == 1 && !page->isLoading(); }));
    EXPECT_EQ(testenv::await(SorvikManager::getAll()).size(), 1);
}

// A relay's record carries its parent's Chinese name in every language; its row
// and the control panel's server tile name the parent in the interface language.
TEST(ServerRelays, ARelayIsNamedWithItsParentInTheInterfaceLanguage)
{
    screens::setUpApp();
    useRelayCatalogue();
    AppSetting::setUserStringConfig(QStringLiteral("sorvikSrvs"), QStringLiteral("1,tw55,1,Taiwan of China,中国台湾"));
    testenv::await(SorvikManager::add(QStringLiteral("My relay"), QStringLiteral("1"), QStringLiteral("127.0.0.1"), QString(),
                                      QStringLiteral("1081"), QString()));
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const auto back = qScopeGuard([translations] { testenv::await(translations->changeLocale(QStringLiteral("en_US"))); });
    struct Row {
        const char *locale, *name;
    } rows[] = {
        {"en_US", "My relay ⇄ Taiwan of China"},
        {"de_DE", "My relay ⇄ Taiwan of China"},
        {"zh_CN", "My relay ⇄ 中国台湾"},
    };
    for (const Row &row : rows) {
        testenv::await(translations->changeLocale(QString::fromLatin1(row.locale)));
        servers::Selection selection;
        ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1000001"), true);
        QLabel *title = nullptr;
        ASSERT_TRUE(testenv::waitUntil([&] { return (title = page->findChild<QLabel *>(QStringLiteral("relayTitle"))) != nullptr; }))
            << row.locale;
        EXPECT_EQ(title->text(), QString::fromUtf8(row.name)) << row.locale;
        const ServerList relays = testenv::await(SorvikManager::getAllForHash());
        ASSERT_EQ(relays.size(), 1);
        EXPECT_EQ(ControlPanelPage::serverDisplayName(relays.first()), QString::fromUtf8(row.name)) << row.locale;
    }
}

// A port outside 1 to 65535 is refused with its message and nothing is stored;
// an address without user and password imports, and saves once the port is right.
TEST(ServerRelays, APortOutOfRangeIsRefusedAndAnAddressWithoutCredentialsImports)
{
    useRelayCatalogue();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1000001"), true);
    screens::click(screens::find(QStringLiteral("addRelay")));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find(QStringLiteral("relayDialog")) != nullptr; }));
    field(QStringLiteral("relayName"))->setText(QStringLiteral("Office"));

    QGuiApplication::clipboard()->setText(QStringLiteral("socks5://127.0.0.1:70000"));
    screens::click(screens::find(QStringLiteral("relayPaste")));
    EXPECT_EQ(field(QStringLiteral("relayHost"))->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(field(QStringLiteral("relayUser"))->text(), QString());
    EXPECT_EQ(field(QStringLiteral("relayPassword"))->text(), QString());
    for (const char *port : {"70000", "65536", "0", "-1", "abc", "1080x"}) {
        QLineEdit *edit = field(QStringLiteral("relayPort"));
        edit->clear();
        QTest::keyClicks(edit, QString::fromLatin1(port));
        screens::click(screens::find(QStringLiteral("relaySave")));
        EXPECT_EQ(bottomMessage(), engine::tr(QStringLiteral("serverselectionpage.Port_invalid"))) << port;
        EXPECT_EQ(engine::Dialogs::openCount(), 1) << port;
    }
    EXPECT_TRUE(testenv::await(SorvikManager::getAll()).isEmpty());

    field(QStringLiteral("relayPort"))->setText(QStringLiteral("65535"));
    screens::click(screens::find(QStringLiteral("relaySave")));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->relayServers().size() == 1 && !page->isLoading(); }));
    EXPECT_EQ(testenv::await(SorvikManager::getAll()).first().value("relayPort").toString(), QStringLiteral("65535"));
}

TEST(ServerRelays, CopyOpensTheNewCopyAndDeletingTheCurrentRelaySwitchesToServerOne)
{
    useRelayCatalogue();
    const SorvikRelayEntry relay = testenv::await(SorvikManager::add(QStringLiteral("Home"), QStringLiteral("8"),
                                                                     QStringLiteral("127.0.0.1"), QStringLiteral("pw"),
                                                                     QStringLiteral("1080"), QStringLiteral("me")));
    const QString id = relay.value("id").toString();
    AppSetting::setUserStringConfig(QStringLiteral("zorvserver"), id);
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, id, true);
    ASSERT_EQ(page->relayServers().size(), 1);

    screens::click(screens::find(QStringLiteral("relayCopy_") + id));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find(QStringLiteral("relayDialog")) != nullptr; }));
    EXPECT_EQ(field(QStringLiteral("relayName"))->text(), QStringLiteral("Home(Copy)"));
    EXPECT_EQ(screens::labelText(QStringLiteral("relayDialogTitle")), engine::tr(QStringLiteral("serverselectionpage.Edit_sorvik_proxy")));
    field(QStringLiteral("relayName"))->setText(QStringLiteral("Second"));
    screens::click(screens::find(QStringLiteral("relaySave")));
    ASSERT_TRUE(testenv::waitUntil([&] { return bottomMessage() == engine::tr(QStringLiteral("serverselectionpage.Server_updated")); }));
    const QList<SorvikRelayEntry> stored = testenv::await(SorvikManager::getAll());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0).value("displayName").toString(), QStringLiteral("Home")) << "the original is untouched";
    EXPECT_EQ(stored.at(1).value("displayName").toString(), QStringLiteral("Second"));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->relayServers().size() == 2 && !page->isLoading(); }));

    screens::click(screens::find(QStringLiteral("relayDelete_") + id));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr(QStringLiteral("common.actions.delete"))) != nullptr; }));
    screens::click(ui::dialogButton(engine::tr(QStringLiteral("common.actions.delete"))));
    ASSERT_TRUE(testenv::waitUntil([&] { return selection.calls == 1; }));
    EXPECT_TRUE(selection.keepOpen);
    ASSERT_TRUE(selection.server);
    EXPECT_EQ(selection.server->value("id").toString(), QStringLiteral("1"));
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("zorvserver"), {}), QStringLiteral("1"));
    EXPECT_EQ(page->selectedId(), QStringLiteral("1"));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->relayServers().size() == 1 && !page->isLoading(); }));
    EXPECT_FALSE(testenv::await(SorvikManager::getById(id)));
}

TEST(ServerRelays, AllocatedResidentialEntriesHaveDeleteButtonsAndDeleteByCountry)
{
    useRelayCatalogue();
    const QString us1 = testenv::await(DynamicResidentialManager::add("US", "United States", "", "rp01x", "6", "u1")).value("id").toString();
    const QString us2 = testenv::await(DynamicResidentialManager::add("US", "United States", "", "rp01x", "6", "u2")).value("id").toString();
    const QString jp = testenv::await(DynamicResidentialManager::add("JP", "Japan", "", "rp01x", "6", "u3")).value("id").toString();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("15001"));
    EXPECT_EQ(page->currentTab(), 0);
    const QPointer<ServerSelectionGrid> grid = page->grid(QStringLiteral("dynamicResidentialGrid"));
    ASSERT_NE(grid, nullptr);
    int builtIn = 0;
    for (const ServerRecord &r : page->dynamicResidentialServers()) {
        EXPECT_EQ(grid->hasDeleteButton(r.value("id").toString()), r.value("sort").toInt() != 1) << r.value("id").toString().toStdString();
        builtIn += r.value("sort").toInt() == 1;
    }
    // The eleven built-in rows of the default table, after the three allocated ones.
    EXPECT_EQ(builtIn, 11);
    EXPECT_EQ(grid->ids().mid(0, 3), (QStringList{jp, us2, us1}));
    const int total = page->dynamicResidentialServers().size();

    servers::tapCell(grid, us1, true);
    const QString all = engine::tr(QStringLiteral("serverselectionpage.delete_all")) + QStringLiteral(" United States");
    ASSERT_TRUE(testenv::waitUntil([&] { return ui::dialogButton(all) != nullptr; }));
    screens::click(ui::dialogButton(all));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->dynamicResidentialServers().size() == total - 2; }));
    EXPECT_FALSE(testenv::await(DynamicResidentialManager::getById(us2)));
    EXPECT_TRUE(testenv::await(DynamicResidentialManager::getById(jp)));
    EXPECT_EQ(selection.calls, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(grid) << "the grid itself shows the new list";
    EXPECT_EQ(page->grid(QStringLiteral("dynamicResidentialGrid")), grid.data());
    EXPECT_FALSE(grid->ids().contains(us1));
    EXPECT_TRUE(grid->ids().contains(jp));
}

// From the keyboard the delete question never deletes more than asked: it opens
// on a safe default, Enter there deletes nothing and Escape neither; only Tab to
// a choice and Enter deletes, and "Delete all of <country>" is never the default.
TEST(ServerRelays, EnterOrEscapeOnTheResidentialDeleteQuestionDeletesNothing)
{
    useRelayCatalogue();
    const QString us1 = testenv::await(DynamicResidentialManager::add("US", "United States", "", "rp01x", "6", "u1")).value("id").toString();
    const QString us2 = testenv::await(DynamicResidentialManager::add("US", "United States", "", "rp01x", "6", "u2")).value("id").toString();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("15001"));
    const QPointer<ServerSelectionGrid> grid = page->grid(QStringLiteral("dynamicResidentialGrid"));
    ASSERT_NE(grid, nullptr);
    const int total = page->dynamicResidentialServers().size();
    const QString all = engine::tr(QStringLiteral("serverselectionpage.delete_all")) + QStringLiteral(" United States");
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space}) {
        servers::tapCell(grid, us1, true);
        QWidget *dialog = nullptr;
        ASSERT_TRUE(testenv::waitUntil([&] { return (dialog = ui::visible("deleteDynamicDialog")) != nullptr; })) << key;
        testenv::waitUntil([&] { return QApplication::focusWidget() && dialog->isAncestorOf(QApplication::focusWidget()); }, 10000);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && dialog->isAncestorOf(focus)) << key;
        EXPECT_NE(focus, ui::dialogButton(all)) << key;
        EXPECT_FALSE(engine::Dialogs::isDestructive(engine::Dialogs::defaultButton(dialog))) << key;
        QTest::keyClick(focus, key);
        ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; })) << key;
        testenv::spin(50);   // a fixed quiet window: a removal would land in it
        EXPECT_EQ(page->dynamicResidentialServers().size(), total) << key;
        EXPECT_TRUE(testenv::await(DynamicResidentialManager::getById(us1))) << key;
        EXPECT_TRUE(testenv::await(DynamicResidentialManager::getById(us2))) << key;
    }
}

// The delete confirmation's choices are read whole, in English and in German:
// labels too long for one row go one under another inside the card.
TEST(ServerRelays, TheResidentialDeleteChoicesAreNeverCut)
{
    useRelayCatalogue();
    const QString us = testenv::await(DynamicResidentialManager::add("US", "United States", "", "rp01x", "6", "u1")).value("id").toString();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("15001"));
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const auto back = qScopeGuard([translations] { testenv::await(translations->changeLocale(QStringLiteral("en_US"))); });
    for (const char *locale : {"en_US", "de_DE"}) {
        testenv::await(translations->changeLocale(QString::fromLatin1(locale)));
        servers::tapCell(page->grid(QStringLiteral("dynamicResidentialGrid")), us, true);
        QWidget *dialog = nullptr;
        ASSERT_TRUE(testenv::waitUntil([&] {
            dialog = screens::find(QStringLiteral("deleteDynamicDialog"));
            return dialog && dialog->isVisible();
        })) << locale;
        testenv::drainEvents();
        const QList<QPushButton *> choices = dialog->findChildren<QPushButton *>(QStringLiteral("simpleDialogButton"));
        ASSERT_EQ(choices.size(), 3) << locale;
        for (QPushButton *choice : choices) {
            EXPECT_GE(choice->width(), choice->sizeHint().width()) << locale << " " << choice->text().toStdString();
            EXPECT_TRUE(dialog->rect().contains(QRect(choice->mapTo(dialog, QPoint()), choice->size())))
                << locale << " " << choice->text().toStdString();
        }
        screens::click(ui::dialogButton(engine::tr(QStringLiteral("common.actions.cancel"))));
        ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; })) << locale;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(ServerRelays, TheAddCellOpensTheAllocationDialogAndOnlyASaveReloadsTheGrid)
{
    useRelayCatalogue();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("15001"));
    const int before = page->dynamicResidentialServers().size();

    screens::click(screens::find(QStringLiteral("addDynamicResidential")));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find(QStringLiteral("pool1Save")) != nullptr; }, 40000));
    EXPECT_LE(screens::find(QStringLiteral("residentialAllocationDialog"))->width(), 540);
    screens::click(screens::find(QStringLiteral("pool1Cancel")));
    ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
    testenv::spin(50);   // a fixed quiet window: an addition would land in it
    EXPECT_EQ(page->dynamicResidentialServers().size(), before);

    // The closed dialog goes by deferred deletion, which a test's own event processing does not run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    screens::click(screens::find(QStringLiteral("addDynamicResidential")));
    ASSERT_TRUE(testenv::waitUntil([] {
        auto *save = screens::find(QStringLiteral("pool1Save"));
        return save && save->isVisible();
    }, 40000));
    screens::find<QLineEdit>(QStringLiteral("pool1Count"))->setText(QStringLiteral("2"));
    screens::click(screens::find(QStringLiteral("pool1Save")));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->dynamicResidentialServers().size() == before + 2; }, 20000));
    EXPECT_FALSE(page->isLoading()) << "only the residential list is reloaded";
    EXPECT_EQ(selection.calls, 0);
}

TEST(ServerRelays, TheFirstVisitPromptShowsOnceAndMovesToTheResidentialTab)
{
    useRelayCatalogue();
    servers::Selection selection;
    ServerSelectionPage *page = servers::showPage(selection, QStringLiteral("1"));
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 0);
    delete page;
    page = new ServerSelectionPage(QStringLiteral("1"), [](std::optional<ServerRecord>, bool) {}, false);
    engine::AppHost::instance().runApp(page);
    EXPECT_EQ(page->currentTab(), 1);
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find(QStringLiteral("newFeatureDialog")) != nullptr; }, 5000));
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("firstSelectServer"), 0), 1);
    screens::click(ui::dialogButton(engine::tr(QStringLiteral("common.actions.ok"))));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->currentTab() == 0; }, 3000));
    // The move is animated: the unlimited tab's picture slides off over 300 ms.
    auto *move = page->findChild<QVariantAnimation *>(QStringLiteral("tabMoveAnimation"));
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->duration(), ServerSelectionPage::kTabMoveMs);
    EXPECT_EQ(ServerSelectionPage::kTabMoveMs, 300);
    EXPECT_TRUE(testenv::waitUntil([&] { return page->findChild<QWidget *>(QStringLiteral("tabMoveCover")) == nullptr; }, 3000));
}

TEST(ServerRelays, ThePromotionLinkCountsLoadsUpToItsLimit)
{
    useRelayCatalogue();
    AppSetting::setUserStringConfig(QStringLiteral("sorvikAppLink"), QStringLiteral("http://127.0.0.1:9/app"));
    AppSetting::setUserIntConfig(QStringLiteral("showSorvikPromoMax"), 2);
    servers::Selection selection;
    for (int load = 1; load <= 3; ++load) {
        auto *page = servers::showPage(selection, QStringLiteral("15001"));
        EXPECT_EQ(screens::find(QStringLiteral("sorvikPromoBox")) != nullptr, load <= 2) << load;
        EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("showSorvikPromo"), 0), qMin(load, 2));
        delete page;
        testenv::drainEvents();
    }
    AppSetting::setUserIntConfig(QStringLiteral("showSorvikPromo"), 0);
    AppSetting::setUserStringConfig(QStringLiteral("sorvikAppLink"), QStringLiteral("abcd"));
    servers::showPage(selection, QStringLiteral("15001"));
    EXPECT_EQ(screens::find(QStringLiteral("sorvikPromoBox")), nullptr);
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("showSorvikPromo"), 0), 0) << "four characters do not count";
}

TEST(ServerRelays, TheRelayWebsiteOpensInTheBrowserOrSaysWhyItDidNot)
{
    useRelayCatalogue();
    AppSetting::setUserStringConfig(QStringLiteral("sorvikWebUrl"), QStringLiteral("https://relay.example.test/app"));
    QList<QUrl> launched;
    bool desktopOpens = false;
    // The hook refers to this test's locals: it goes with them, also on a failed assertion.
    const auto unhook = qScopeGuard([] { engine::UrlLauncher::setLaunchHook({}); });
    engine::UrlLauncher::setLaunchHook([&](const QUrl &url, engine::LaunchMode) {
        launched << url;
        return desktopOpens;
    });
    servers::Selection selection;
    servers::showPage(selection, QStringLiteral("1000001"), true);

    screens::click(screens::find(QStringLiteral("relayWebsite")));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find(QStringLiteral("bottomMessage")) != nullptr; }, 3000));
    EXPECT_EQ(bottomMessage(), QStringLiteral("Failed to open website: ") + engine::UrlLauncher::desktopRefusedError());

    desktopOpens = true;
    screens::click(screens::find(QStringLiteral("relayWebsite")));
    EXPECT_EQ(launched, (QList<QUrl>{QUrl(QStringLiteral("https://relay.example.test/app")),
                                     QUrl(QStringLiteral("https://relay.example.test/app"))}));

    // An address that can be opened by nothing: said so, and nothing is launched.
    for (const QString &address : {QString(), QStringLiteral("ftp://relay.example.test/"), QStringLiteral("not an address")}) {
        engine::Messages::clearAll();
        AppSetting::setUserStringConfig(QStringLiteral("sorvikWebUrl"), address);
        screens::click(screens::find(QStringLiteral("relayWebsite")));
        EXPECT_EQ(bottomMessage(), QStringLiteral("Cannot open website")) << address.toStdString();
    }
    EXPECT_EQ(launched.size(), 2);
}
