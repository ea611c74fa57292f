#include "update_fixture.h"

#include "screens/network_acceleration/network_acceleration_page.h"
#include "services/auth_service.h"

using namespace updatetest;

// The acceleration page shows its update button only when an update is due,
// and a press offers the update again even after this run offered it.
TEST_F(UpdateTest, AccelerationPageButtonOffersTheUpdateAgain)
{
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), QStringLiteral("http://127.0.0.1:9"));
    testenv::await(AuthService::instance().initialize());
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("2.2.0"));
    UpdateService *updates = engine::Registry::instance().put(std::make_unique<UpdateService>());
    updates->updateShown = true;  // as after the check at start-up

    engine::AppHost::instance().runApp(new NetworkAccelerationPage);
    window();
    ASSERT_TRUE(testenv::waitUntil([] {
        auto *button = ui::visible<QWidget>(QStringLiteral("updateButton"));
        return button && button->isVisible();
    }));
    ASSERT_TRUE(click(QStringLiteral("updateButton")));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::visible<QWidget>(QStringLiteral("updateNowButton")) != nullptr; }));
    EXPECT_TRUE(updates->updateShown);
    click(QStringLiteral("updateLaterButton"));
    engine::Registry::instance().remove<UpdateService>();
}

TEST_F(UpdateTest, AccelerationPageHidesTheButtonWhenCurrent)
{
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), QStringLiteral("http://127.0.0.1:9"));
    testenv::await(AuthService::instance().initialize());
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("2.1.0"));
    engine::Registry::instance().put(std::make_unique<UpdateService>());
    engine::AppHost::instance().runApp(new NetworkAccelerationPage);
    window();
    testenv::waitUntil([] { return engine::AppHost::instance().window()->findChild<QWidget *>(QStringLiteral("updateButton")) != nullptr; }, 10000);
    testenv::drainEvents();
    auto *button = engine::AppHost::instance().window()->findChild<QWidget *>(QStringLiteral("updateButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());
    engine::Registry::instance().remove<UpdateService>();
}
