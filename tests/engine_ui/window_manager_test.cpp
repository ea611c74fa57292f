#include "engine/app_host.h"
#include "engine/window_manager.h"
#include "support/test_env.h"

#include <QMainWindow>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

struct RecordingListener : engine::WindowListener {
    int closes = 0;
    int minimizes = 0;
    void onWindowClose() override { ++closes; }
    void onWindowMinimize() override { ++minimizes; }
};

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto &wm = engine::WindowManager::instance();
        wm.ensureInitialized();
        wm.addListener(&listener);
        wm.setTitle(QStringLiteral("Quorvix"));
        wm.show();
        ASSERT_TRUE(testenv::waitUntil([] { return engine::WindowManager::instance().isVisible(); }));
    }
    void TearDown() override { engine::WindowManager::instance().removeListener(&listener); }

    RecordingListener listener;
};

TEST_F(WindowManagerTest, ClosingTheWindowTellsListenersAndClosesIt)
{
    QPointer<QMainWindow> window = engine::AppHost::instance().window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quorvix"));
    EXPECT_FALSE(engine::WindowManager::instance().isPreventClose());

    engine::WindowManager::instance().close();

    EXPECT_EQ(listener.closes, 1);
    // The host's window deletes itself on close: prevention is off.
    EXPECT_TRUE(testenv::waitUntil([&] { return window.isNull() || !window->isVisible(); }));
}

TEST_F(WindowManagerTest, ADestroyedWindowIsLetGoAndTheNextOneIsWatched)
{
    // A window being destroyed still passes events through the filter.
    delete engine::AppHost::instance().window();
    EXPECT_EQ(listener.closes, 0);
    auto &wm = engine::WindowManager::instance();
    wm.ensureInitialized();
    wm.show();
    ASSERT_TRUE(testenv::waitUntil([&] { return wm.isVisible(); }));
    wm.close();
    EXPECT_EQ(listener.closes, 1);
}

TEST_F(WindowManagerTest, PreventCloseKeepsTheWindowButStillTellsListeners)
{
    auto &wm = engine::WindowManager::instance();
    wm.setPreventClose(true);
    wm.close();
    wm.setPreventClose(false);
    EXPECT_EQ(listener.closes, 1);
    EXPECT_TRUE(wm.isVisible());
}

TEST_F(WindowManagerTest, MinimisingTellsListenersOnce)
{
    QMainWindow *window = engine::AppHost::instance().window();
    window->showMinimized();
    window->setWindowState(window->windowState() | Qt::WindowMinimized); // already minimised: no second event
    EXPECT_EQ(listener.minimizes, 1);

    engine::WindowManager::instance().show();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(listener.closes, 0);
}

TEST_F(WindowManagerTest, AListenerIsAddedOnceAndStopsHearingWhenRemoved)
{
    auto &wm = engine::WindowManager::instance();
    wm.addListener(&listener);
    QMainWindow *window = engine::AppHost::instance().window();
    window->showMinimized();
    EXPECT_EQ(listener.minimizes, 1);

    wm.removeListener(&listener);
    wm.show();
    window->showMinimized();
    EXPECT_EQ(listener.minimizes, 1);
}

TEST_F(WindowManagerTest, AListenerMayRemoveItselfWhileBeingTold)
{
    struct SelfRemoving : engine::WindowListener {
        int closes = 0;
        void onWindowClose() override
        {
            ++closes;
            engine::WindowManager::instance().removeListener(this);
        }
    } first;
    auto &wm = engine::WindowManager::instance();
    wm.removeListener(&listener);
    wm.addListener(&first);
    wm.addListener(&listener);
    wm.setPreventClose(true);
    wm.close();
    wm.close();
    wm.setPreventClose(false);
    EXPECT_EQ(first.closes, 1);
    EXPECT_EQ(listener.closes, 2);
}

TEST_F(WindowManagerTest, MaximiseAndCentre)
{
    auto &wm = engine::WindowManager::instance();
    wm.center();
    EXPECT_FALSE(wm.isMaximized());
    wm.maximize();
    EXPECT_TRUE(wm.isMaximized());
    wm.hide();
    EXPECT_FALSE(wm.isVisible());
    wm.show();
    wm.focus();
    EXPECT_TRUE(wm.isVisible());
}

} // namespace
