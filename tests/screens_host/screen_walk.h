#pragma once
// Walks every screen the real host serves: the acceleration page's five pages
// and every tab on them (the rule editor's three among them), the server
// selection page and its tabs, the toolbox's dialogs, the settings dialog's
// pages and the login dialog. The visitor gets a name for each and the window
// to look at.
#include "controllers/theme_controller.h"
#include "dialogs/login_dialog.h"
#include "engine/dialogs.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "screens/settings/settings_dialog.h"
#include "screens_host/glyph_check.h"
#include "screens_host/real_host_fixture.h"
#include "support/ui.h"
#include "widgets/reveal.h"

#include <QAbstractAnimation>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <functional>

namespace walk {

using Visitor = std::function<void(const QString &name)>;

// A visitor of a dialog asks to see it once more, opened afresh (the first
// visit pressed its keys); the walk then opens it again and visits it under
// the same name. Asked while visiting a screen, it does nothing.
inline bool &visitAgain()
{
    static bool again = false;
    return again;
}

// The main window as it is: screens::window() would put it back to the
// default size.
inline QMainWindow *window() { return engine::AppHost::instance().window(); }

// What of window still moves: entrances painting through their effect and
// animations that end (endless ones, a busy spinner, never rest). An entrance
// part-way blends its list into the ground around it.
inline QStringList stillMoving(QWidget *window)
{
    QStringList moving;
    for (QWidget *w : window->findChildren<QWidget *>())
        if (dynamic_cast<RevealEffect *>(w->graphicsEffect()))
            moving << glyphs::where(w) + QStringLiteral(" entering");
    for (QAbstractAnimation *a : window->findChildren<QAbstractAnimation *>())
        if (a->state() == QAbstractAnimation::Running && a->totalDuration() >= 0)
            moving << QString::fromLatin1(a->metaObject()->className()) + QLatin1Char(' ') + a->objectName();
    return moving;
}

// Runs the event loop until what is queued now has run, n times over, so that
// what each turn queues runs too (posted events run in the order they came).
inline void turns(int n)
{
    for (int i = 0; i < n; ++i) {
        QObject turn; // a timer left waiting goes with it
        bool ran = false;
        QTimer::singleShot(0, &turn, [&ran] { ran = true; });
        testenv::waitUntil([&ran] { return ran; });
    }
}

// What a step queued (loads from the loopback peers, layouts) has a few turns, then
// the window comes to rest, for at most ms. Fixed pauses instead made the walks take
// minutes, and could still end mid-entrance on a busy machine.
inline void settle(int ms = 700)
{
    turns(3);
    testenv::waitUntil([] { return stillMoving(window()).isEmpty(); }, ms);
}

// Resizes the window and lets the layout settle; a window that leaves the
// wide layout on the way shrinks again to the size asked. True when the
// window has that size.
inline bool resize(QSize size)
{
    for (int i = 0; i < 3 && window()->size() != size; ++i) {
        window()->resize(size);
        settle(300);
    }
    settle();
    return window()->size() == size;
}

inline void setDark(bool dark)
{
    auto *theme = engine::find<ThemeController>();
    if (theme->isDarkMode.value() != dark)
        testenv::await(theme->toggleTheme());
}

inline void closeDialogs()
{
    for (int i = 0; i < 5 && engine::Dialogs::openCount() > 0; ++i) {
        if (QWidget *barrier = window()->findChild<QWidget *>(QStringLiteral("dialogBarrier")))
            for (QWidget *child : barrier->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                engine::Dialogs::close(child);
        // Closing hides at once; the caller that awaited the dialog resumes within a
        // few turns and may open the next one, which the loop then closes.
        testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }, 300);
        turns(3);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Opens a dialog with open(), lets it settle for at most settleMs and visits
// it; again when the visitor asks (see visitAgain); then closes every dialog.
// open() gives false when the dialog did not open.
inline void visitOpened(const QString &name, const std::function<bool()> &open, const Visitor &visit, int settleMs = 900)
{
    visitAgain() = false;
    for (int pass = 0; pass < 2; ++pass) {
        if (!open())
            break;
        settle(settleMs);
        visit(name);
        closeDialogs();
        if (!std::exchange(visitAgain(), false))
            break;
    }
}

// Every tab of the first visible tab bar under root, one visit a tab; back to
// the first. The bar is looked up at each tab: a visit may build the page anew.
inline void tabs(QWidget *root, const QString &name, const Visitor &visit)
{
    const auto firstBar = [root]() -> QTabBar * {
        for (QTabBar *bar : root->findChildren<QTabBar *>())
            if (bar->isVisible() && bar->count() > 1)
                return bar;
        return nullptr;
    };
    QTabBar *bar = firstBar();
    if (!bar) {
        visit(name);
        return;
    }
    for (int i = 0; bar && i < bar->count(); ++i) {
        bar->setCurrentIndex(i);
        settle(500);
        visit(name + QStringLiteral("_tab%1").arg(i));
        bar = firstBar();
    }
    if (bar)
        bar->setCurrentIndex(0);
}

inline void acceleration(realhost::World &world, const Visitor &visit)
{
    const char *pages[] = {"control_panel", "rule_editor", "network_settings", "toolbox", "app_download"};
    for (int i = 0; i < 5; ++i) {
        world.page->selectIndex(i);
        settle(i == 4 ? 1500 : 700);
        tabs(world.page, QString::fromLatin1(pages[i]), visit);
        if (i != 1)
            continue;
        // The rule editor's tabs are buttons of its own, not a tab bar.
        const char *ruleTabs[] = {"website", "tun"};
        for (int tab = 1; tab <= 2; ++tab) {
            if (QWidget *button = screens::find(QStringLiteral("ruleTab_%1").arg(tab))) {
                screens::click(button);
                settle();
                visit(QStringLiteral("rule_editor_") + QString::fromLatin1(ruleTabs[tab - 1]));
            }
        }
        if (QWidget *first = screens::find(QStringLiteral("ruleTab_0")))
            screens::click(first);
    }
    world.page->selectIndex(0);
    settle();
}

inline void serverSelection(realhost::World &world, const Visitor &visit)
{
    QWidget *selector = screens::find("serverSelector");
    if (!selector)
        return;
    screens::click(selector);
    ServerSelectionPage *servers = nullptr;
    if (!testenv::waitUntil([&] { return (servers = world.page->findChild<ServerSelectionPage *>()) && servers->isVisible(); }, 5000))
        return;
    settle(1500);
    tabs(world.page, QStringLiteral("server_selection"), visit); // the server page may be built anew
    if (QWidget *back = screens::find("serverBackButton"))
        screens::click(back);
    settle();
}

inline void toolbox(realhost::World &world, const Visitor &visit)
{
    world.page->selectIndex(3);
    settle();
    // Diagnostic, help, speed test and port scanner open without a remote answer.
    const std::pair<int, const char *> cards[] = {{1, "diagnostic"}, {3, "speed_test"}, {5, "port_scanner"}};
    for (const auto &[index, name] : cards) {
        visitOpened(QStringLiteral("toolbox_") + QString::fromLatin1(name), [index] {
            QWidget *card = screens::find(QStringLiteral("toolCard%1").arg(index));
            if (card)
                screens::click(card);
            return card != nullptr;
        }, visit);
    }
    world.page->selectIndex(0);
    settle();
}

inline void settings(const Visitor &visit)
{
    const char *pages[] = {"user_profile", "referral", "app_settings", "about"};
    for (int i = 0; i < 4; ++i)
        visitOpened(QStringLiteral("settings_") + QString::fromLatin1(pages[i]), [i] {
            showSettingsDialog(window(), i);
            return true;
        }, visit);
}

inline void login(const Visitor &visit)
{
    AppSetting::setUserEncStringConfig("last_login_email", "ana@example.com");
    visitOpened(QStringLiteral("login_dialog"), [] {
        auto shown = LoginDialog::showLoginDialog();
        return testenv::waitUntil([] { return ui::visible<QLineEdit>(QStringLiteral("loginEmail")) != nullptr; });
    }, visit, 700);
}

// In the narrow layout: the sidebar open in its drawer.
inline void drawer(realhost::World &world, const Visitor &visit)
{
    if (!world.page->isNarrow())
        return;
    screens::click(screens::find("drawerButton"));
    settle();
    visit(QStringLiteral("drawer"));
    screens::click(screens::find("sidebarEntry_0"));
    settle();
}

// The whole walk at one window size and theme.
inline void everything(realhost::World &world, const Visitor &visit)
{
    acceleration(world, visit);
    drawer(world, visit);
    serverSelection(world, visit);
    toolbox(world, visit);
    settings(visit);
    login(visit);
}

} // namespace walk
