#pragma once
// Walks the dialogs that the screens open, each opened the way a user opens it
// where that needs no remote answer (loopback fakes answer for the location
// pools, the FAQ and the account): the first-visit prompt, the residential
// allocation (both pools), a relay's add and edit forms, the proxy status, a
// refused start, the browser profile and browser-not-found dialogs, the
// application-name help (and its tips box), the rule editor in global mode,
// the advanced rules, the local agent's help, the FAQ, the update offer, and
// the password and e-mail changes and the wait behind one; and the small ones in between: a section's
// information, the question before a Save that would leave a filled-in pool
// behind, the proxy mode, adding an application or a rule file, the
// download of an app, and the questions before what cannot be undone (deleting
// a relay, a residential entry or a rule file, restoring the application lists,
// clearing the advanced rules, resetting the network settings, signing out).
// Each visit leaves things as it found them, so the walk can run again at
// another size or theme.
#include "dialogs/browser_profile_dialog.h"
#include "dialogs/update_dialog.h"
#include "fakes/fake_http_server.h"
#include "engine/dialogs.h"
#include "fakes/local_backend.h"
#include "screens/network_acceleration/subpages/advanced_rules_page.h"
#include "screens/network_acceleration/subpages/control_panel_dialogs.h"
#include "screens/network_acceleration/subpages/proxy_status_page.h"
#include "screens/network_acceleration/subpages/residential_allocation_page.h"
#include "screens/network_acceleration/subpages/server_selection_grid.h"
#include "screens/settings/settings_dialog.h"
#include "screens_host/screen_walk.h"
#include "toolbox/toolbox_support.h"
#include "utils/dynamic_residential_manager.h"
#include "utils/sorvik_manager.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>

namespace walk {

// The visible widget of that name: closed dialogs linger hidden until deleted.
using ui::visible;
using toolbox::waitFor;

// Opens what open() opens, waits for the widget of that name, lets it settle
// and visits it (again when the visitor asks); then closes every dialog.
inline void dialog(const QString &name, const QString &widget, const std::function<void()> &open, const Visitor &visit,
                   int settleMs = 900)
{
    visitOpened(name, [&] {
        open();
        if (waitFor(widget))
            return true;
        ADD_FAILURE() << widget.toStdString() << " did not open for " << name.toStdString();
        closeDialogs();
        return false;
    }, visit, settleMs);
}

inline ServerSelectionPage *openServerSelection(realhost::World &world)
{
    screens::click(screens::find("serverSelector"));
    ServerSelectionPage *servers = nullptr;
    testenv::waitUntil([&] { return (servers = world.page->findChild<ServerSelectionPage *>()) && servers->isVisible(); }, 5000);
    return servers;
}

inline void leaveServerSelection()
{
    if (QWidget *back = visible("serverBackButton"))
        screens::click(back);
    settle();
}

// The control panel anew, so that it reads its settings again.
inline void reloadPanel(realhost::World &world)
{
    world.page->selectIndex(1);
    settle(300);
    world.page->selectIndex(0);
    if (auto *panel = world.page->findChild<ControlPanelPage *>())
        testenv::waitUntil([&] { return panel->loaded(); }, 10000);
    settle();
}

// Both location pools as the residential services list them.
inline std::unique_ptr<fakes::FakeHttpServer> locationLists()
{
    auto server = std::make_unique<fakes::FakeHttpServer>();
    server->setHandler([](const fakes::FakeRequest &request) {
        if (request.path == QLatin1String("/ombreldata/locations"))
            return fakes::FakeResponse::json(
                "[{\"name\":\"United States\",\"countryCode\":\"US\",\"cities\":[\"New York\",\"Los Angeles\",\"Chicago\"]},"
                "{\"name\":\"Germany\",\"countryCode\":\"DE\",\"cities\":[\"Berlin\",\"Frankfurt\"]},"
                "{\"name\":\"Japan\",\"countryCode\":\"JP\",\"cities\":[\"Tokyo\"]}]");
        if (request.path == QLatin1String("/api/v3/proxy/list/status"))
            return fakes::FakeResponse::json("{\"plan\":\"ccccc\",\"countries\":{\"HK\":40,\"US\":120,\"JP\":25,\"DE\":12}}");
        return fakes::FakeResponse::text("not found", 404);
    });
    server->listen();
    AppSetting::setUserStringConfig(QStringLiteral("resCountryListBase"), server->baseUrl());
    return server;
}

inline void serverDialogs(realhost::World &world, const Visitor &visit)
{
    const auto locations = locationLists();
    // The prompt of the first visit; the page's tab moves to the residential servers after it.
    dialog(QStringLiteral("first_visit_prompt"), QStringLiteral("newFeatureDialog"), [&] {
        leaveServerSelection();
        AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 0);
        openServerSelection(world);
    }, visit);
    settle(700);
    if (auto *bar = visible<QTabBar>(QStringLiteral("serverTabBar")))
        bar->setCurrentIndex(0);
    settle();
    dialog(QStringLiteral("residential_allocation"), QStringLiteral("residentialAllocationDialog"), [] {
        screens::click(visible(QStringLiteral("addDynamicResidential")));
        // Its fields come with the locations it loads, and the first of them then takes the focus:
        // on a busy machine that is later than the window's rest.
        waitFor<QWidget>(QStringLiteral("residentialAllocationDialog"));
        testenv::waitUntil([] { return engine::Dialogs::isField(QApplication::focusWidget()); }, 15000);
    }, visit, 1500);
    dialog(QStringLiteral("residential_allocation_pool2"), QStringLiteral("residentialAllocationDialog"), [&] {
        screens::click(visible(QStringLiteral("addDynamicResidential")));
        if (auto *tabs = waitFor<QWidget>(QStringLiteral("residentialAllocationDialog")))
            if (auto *bar = tabs->findChild<QTabBar *>())
                bar->setCurrentIndex(1);
    }, visit, 1500);
    // Save on Pool 2 with Pool 1 filled in asks first.
    dialog(QStringLiteral("residential_other_pool"), QStringLiteral("otherPoolQuestion"), [] {
        screens::click(visible(QStringLiteral("addDynamicResidential")));
        auto *count = waitFor<QLineEdit>(QStringLiteral("pool1Count"));
        if (!count)
            return;
        count->selectAll();
        QTest::keyClicks(count, QStringLiteral("2"));
        if (auto *bar = visible<QTabBar>(QStringLiteral("allocationTabs")))
            bar->setCurrentIndex(1);
        if (auto *save = waitFor<QPushButton>(QStringLiteral("pool2Save"))) {
            testenv::waitUntil([save] { return save->isEnabled(); });
            screens::click(save);
        }
    }, visit);
    dialog(QStringLiteral("server_info"), QStringLiteral("serverInfoDialog"), [] { screens::click(visible(QStringLiteral("sectionInfo"))); },
           visit);
    // Deleting a residential entry asks first: this one, or all of its country.
    const QString entry = testenv::await(DynamicResidentialManager::add(QStringLiteral("JP"), QStringLiteral("Japan"), QString(),
                                                                      QStringLiteral("rp01x"), QStringLiteral("6"), QStringLiteral("u1")))
                              .value(QStringLiteral("id"))
                              .toString();
    dialog(QStringLiteral("delete_residential"), QStringLiteral("deleteDynamicDialog"), [&] {
        if (auto *servers = world.page->findChild<ServerSelectionPage *>())
            if (ServerSelectionGrid *grid = servers->grid(QStringLiteral("dynamicResidentialGrid")))
                Q_EMIT grid->deleteTapped(entry); // as its delete button does
    }, visit);
    testenv::await(DynamicResidentialManager::remove(entry));
    leaveServerSelection();

    // The relay forms, on the relay tab that "show_sorvik5" adds: one relay to edit.
    AppSetting::setUserBoolConfig(QStringLiteral("show_sorvik5"), true);
    const SorvikRelayEntry relay = testenv::await(SorvikManager::add(QStringLiteral("Office"), QStringLiteral("1"),
                                                                     QStringLiteral("203.0.113.7"), QStringLiteral("relay-pass"),
                                                                     QStringLiteral("1080"), QStringLiteral("ana")));
    const QString id = relay.value(QStringLiteral("id")).toString();
    reloadPanel(world);
    openServerSelection(world);
    settle(1200);
    if (auto *bar = visible<QTabBar>(QStringLiteral("serverTabBar")))
        bar->setCurrentIndex(bar->count() - 1);
    settle();
    dialog(QStringLiteral("relay_add"), QStringLiteral("relayDialog"), [] { screens::click(visible(QStringLiteral("addRelayHeader"))); }, visit);
    dialog(QStringLiteral("relay_edit"), QStringLiteral("relayDialog"), [&] { screens::click(visible(QStringLiteral("relayEdit_") + id)); }, visit);
    dialog(QStringLiteral("delete_relay"), QStringLiteral("deleteRelayDialog"), [&] { screens::click(visible(QStringLiteral("relayDelete_") + id)); },
           visit);
    leaveServerSelection();
    testenv::await(SorvikManager::remove(id));
    AppSetting::setUserBoolConfig(QStringLiteral("show_sorvik5"), false);
    reloadPanel(world);
}

inline void panelDialogs(const Visitor &visit)
{
    // Opened as the panel opens them once connected (the info button) and after a refused start.
    dialog(QStringLiteral("proxy_status"), QStringLiteral("ProxyStatusPage"),
           [] { engine::Dialogs::show(new ProxyStatusPage(realhost::kExitInfo, true)); }, visit);
    dialog(QStringLiteral("proxy_mode"), QStringLiteral("proxyModeDialog"), [] { ControlPanelDialogs::chooseProxyMode(QStringLiteral("system")); },
           visit);
    dialog(QStringLiteral("start_failed"), QStringLiteral("startFailedDialog"),
           [] { ControlPanelDialogs::showStartFailed(engine::tr(QStringLiteral("controlpanelpage_fix.no_auth_network_config"))); }, visit);
    // The browser profile's first launch, while the exit country is looked up
    // through a SOCKS port that accepts and never answers.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    dialog(QStringLiteral("browser_profile"), QStringLiteral("initProfileDialog"),
           [&] { InitProfileDialog::run(silent.serverPort()); }, visit);
    dialog(QStringLiteral("browser_not_found"), QStringLiteral("chromeNotFoundDialog"),
           [] { BrowserProfileDialog::showChromeNotFound(); }, visit);
}

inline void ruleDialogs(realhost::World &world, const Visitor &visit)
{
    world.page->selectIndex(1);
    settle();
    // The application-name help, over the add dialog it opens from; then scrolled to its tips box.
    auto openHelp = [] {
        screens::click(visible(QStringLiteral("addAppButton")));
        if (waitFor(QStringLiteral("addAppDialog")))
            screens::click(visible(QStringLiteral("appHelpButton")));
    };
    dialog(QStringLiteral("add_app"), QStringLiteral("addAppDialog"), [] { screens::click(visible(QStringLiteral("addAppButton"))); }, visit);
    dialog(QStringLiteral("restore_apps"), QStringLiteral("restoreAppsDialog"), [] { screens::click(visible(QStringLiteral("restoreAppsButton"))); },
           visit);
    dialog(QStringLiteral("app_name_help"), QStringLiteral("appNameHelpDialog"), openHelp, visit);
    dialog(QStringLiteral("app_name_help_tips"), QStringLiteral("appNameHelpDialog"), [&] {
        openHelp();
        if (auto *help = waitFor(QStringLiteral("appNameHelpDialog")))
            if (auto *scroll = help->findChild<QScrollArea *>()) {
                settle(300);
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            }
    }, visit);
    // A rule file of the user's own, to add and to delete.
    if (QWidget *website = visible(QStringLiteral("ruleTab_1")))
        screens::click(website);
    settle();
    dialog(QStringLiteral("add_rule_file"), QStringLiteral("addRuleDialog"), [] { screens::click(visible(QStringLiteral("addRuleButton"))); }, visit);
    screens::click(visible(QStringLiteral("addRuleButton")));
    if (auto *name = waitFor<QLineEdit>(QStringLiteral("addRuleField"))) {
        name->setText(QStringLiteral("walk"));
        screens::click(visible(QStringLiteral("addRuleConfirm")));
    }
    settle();
    dialog(QStringLiteral("delete_rule_file"), QStringLiteral("deleteRuleDialog"), [] { screens::click(visible(QStringLiteral("ruleDelete_1"))); },
           visit);
    screens::click(visible(QStringLiteral("ruleDelete_1")));
    if (waitFor(QStringLiteral("deleteRuleDialog")))
        screens::click(ui::dialogButton(engine::tr(QStringLiteral("network_acceleration.rule_editor_page.delete"))));
    settle();
    if (QWidget *tun = visible(QStringLiteral("ruleTab_2")))
        screens::click(tun);
    settle();
    dialog(QStringLiteral("advanced_rules"), QStringLiteral("AdvancedRulesPage"),
           [] { screens::click(visible(QStringLiteral("advancedRulesButton"))); }, visit);
    dialog(QStringLiteral("clear_advanced_rules"), QStringLiteral("advancedClearQuestion"), [] {
        screens::click(visible(QStringLiteral("advancedRulesButton")));
        // The file is read on a worker: Clear shows once it is in.
        if (auto *page = waitFor<AdvancedRulesPage>(QStringLiteral("AdvancedRulesPage")))
            if (testenv::waitUntil([page] { return !page->loading(); }))
                screens::click(visible(QStringLiteral("advancedClearButton")));
    }, visit);
    // Global mode puts its warning over every tab of the rule editor.
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), true);
    world.page->selectIndex(0);
    settle(300);
    world.page->selectIndex(1);
    settle();
    visit(QStringLiteral("rule_editor_global_mode"));
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), false);
    world.page->selectIndex(2);
    settle(1200);
    dialog(QStringLiteral("agent_settings"), QStringLiteral("agentApiDialog"),
           [] { screens::click(window()->findChild<QWidget *>(QStringLiteral("agentApiHelp"))); }, visit);
    dialog(QStringLiteral("reset_network_settings"), QStringLiteral("simpleDialog"), [] { screens::click(visible(QStringLiteral("resetButton"))); },
           visit);
    world.page->selectIndex(4);
    settle(1500);
    // On the first tab that offers a download.
    dialog(QStringLiteral("app_download"), QStringLiteral("downloadDialog"), [] {
        if (auto *bar = visible<QTabWidget>(QStringLiteral("appDownloadTabs")))
            for (int i = 0; i < bar->count() && !visible(QStringLiteral("downloadOpen")); ++i) {
                bar->setCurrentIndex(i);
                settle(300);
            }
        screens::click(visible(QStringLiteral("downloadOpen")));
    }, visit);
    if (auto *bar = visible<QTabWidget>(QStringLiteral("appDownloadTabs")))
        bar->setCurrentIndex(0);
    world.page->selectIndex(0);
    settle();
}

inline QByteArray faqDocument()
{
    return QByteArrayLiteral("## How do I connect?\n\n"
                             "Pick a server, then tap the round button. The first start asks for the helper tool once.\n\n"
                             "## Which mode should I choose?\n\n"
                             "- **TUN** takes every program's traffic.\n"
                             "- **System proxy** sets the proxy of the system; programs that ignore it go direct.\n\n"
                             "## Where are my rules kept?\n\n"
                             "In the `rules` folder of the app data folder, one file a rule list.\n");
}

inline void toolDialogs(realhost::World &world, const Visitor &visit)
{
    fakes::FakeHttpServer help;
    help.setHandler([](const fakes::FakeRequest &) { return fakes::FakeResponse::text(faqDocument()); });
    help.listen();
    AppSetting::setUserStringConfig(QStringLiteral("helpDocBase"), help.baseUrl());
    world.page->selectIndex(3);
    settle();
    dialog(QStringLiteral("faq"), QStringLiteral("FaqDialog"), [] { screens::click(visible(QStringLiteral("toolCard2"))); }, visit, 1500);
    world.page->selectIndex(0);
    settle();
    dialog(QStringLiteral("update"), QStringLiteral("toolDialog"), [] {
        engine::DialogOptions options;
        options.barrierDismissible = false;
        auto *offer = new UpdateDialog(engine::tr(QStringLiteral("update_service.update_available_title")), QStringLiteral("3.2.0"),
                                       QStringLiteral("Faster server lists.\nThe rule editor keeps its place.\nFixes for the tray."));
        engine::Dialogs::show(offer, options);
    }, visit);
}

// The password and e-mail changes, signed in on a loopback account backend.
// Clicks the named control of the settings dialog once it is enabled and the page
// has rested: an account answer arriving meanwhile builds the page anew and
// replaces its controls, so the control is looked up last.
inline void clickSettled(const QString &name)
{
    settle(600);
    QWidget *control = nullptr;
    testenv::waitUntil([&] { return (control = ui::visible(name)) != nullptr && control->isEnabled(); }, 8000);
    ASSERT_NE(control, nullptr) << name.toStdString() << " not shown";
    screens::click(control);
}

inline void accountDialogs(const Visitor &visit)
{
    fakes::LocalBackend backend;
    if (!backend.listen()) {
        ADD_FAILURE() << "no loopback account backend";
        return;
    }
    const QString email = QStringLiteral("ana@example.com"), password = QStringLiteral("secret-42");
    backend.addUser(email, password);
    const QString before = AppSetting::getUserStringConfig(QStringLiteral("authApiBaseUrlMain"), QString());
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), backend.baseUrl());
    testenv::await(AuthService::instance().reinitialize());
    testenv::await(AuthService::instance().signInWithPassword(email, password));
    for (const auto &[name, row, form] : {std::tuple{"change_password", "changePasswordRow", "changePasswordDialog"},
                                          std::tuple{"change_email", "changeEmailRow", "changeEmailDialog"}}) {
        dialog(QString::fromLatin1(name), QString::fromLatin1(form), [row] {
            showSettingsDialog(window(), 0);
            clickSettled(QString::fromLatin1(row));
        }, visit);
    }
    // The wait behind a password change that the backend holds: Cancel, and Escape, give the window back.
    // Each held sign-in is answered (to nobody) before the walk goes on: a reply still asleep when
    // the program ends would be left unfreed.
    backend.setProcedureDelay(QStringLiteral("token:password"), 10000);
    const qsizetype answeredBefore = backend.calls(QStringLiteral("token")).size();
    int held = 0;
    dialog(QStringLiteral("change_password_waiting"), QStringLiteral("profileLoadingDialog"), [&] {
        ++held;
        showSettingsDialog(window(), 0);
        clickSettled(QStringLiteral("changePasswordRow"));
        for (const auto &[name, text] : {std::pair{"currentPassword", password}, std::pair{"newPassword", QStringLiteral("walk-secret-43")},
                                         std::pair{"confirmPassword", QStringLiteral("walk-secret-43")}}) {
            auto *field = waitFor<QLineEdit>(QString::fromLatin1(name));
            ASSERT_NE(field, nullptr) << name;
            field->setText(text);
        }
        screens::click(visible(QStringLiteral("formConfirm")));
    }, visit);
    backend.setProcedureDelay(QStringLiteral("token:password"), 0);
    testenv::waitUntil([&] { return backend.calls(QStringLiteral("token")).size() >= answeredBefore + held; }, 60000);
    dialog(QStringLiteral("sign_out"), QStringLiteral("simpleDialog"), [] {
        showSettingsDialog(window(), 0);
        clickSettled(QStringLiteral("profileAccountButton"));
        testenv::waitUntil([] { return ui::dialogButton(engine::tr(QStringLiteral("settings.userpage.sign_out"))) != nullptr; });
    }, visit);
    testenv::await(AuthService::instance().signOut());
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), before);
    testenv::await(AuthService::instance().reinitialize());
}

inline void dialogs(realhost::World &world, const Visitor &visit)
{
    serverDialogs(world, visit);
    panelDialogs(visit);
    ruleDialogs(world, visit);
    toolDialogs(world, visit);
    accountDialogs(visit);
}

// Every screen, then every dialog, at one window size and theme.
inline void everyScreenAndDialog(realhost::World &world, const Visitor &visit)
{
    // The first-visit prompt is a dialog of its own: the server page is shown without it.
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 1);
    everything(world, visit);
    dialogs(world, visit);
}

} // namespace walk
