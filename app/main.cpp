#include "main.h"

#include "app_account_check.h"
#include "controllers/theme_controller.h"
#include "controllers/translation_controller.h"
#include "dialogs/browser_profile_dialog.h"
#include "dialogs/update_dialog.h"
#include "engine/app_host.h"
#include "engine/registry.h"
#include "engine/wheel_guard.h"
#include "engine/window_manager.h"
#include "screens/home_page/home_page.h"
#include "services/app_lifecycle_service.h"
#include "services/proxy_service.h"
#include "services/update_service.h"
#include "utils/appsetting.h"
#include "utils/chromium_launch.h"
#include "widgets/icons.h"

MyApp::MyApp()
{
    setObjectName(QStringLiteral("MyApp"));
    setWindowTitle(QStringLiteral("Quorvix"));
    addWidget(new HomePage(this));
}

void MyApp::initState()
{
    // The account's checks wait for the window. The TLS trust is set up only
    // when the first HTTPS request is about to go out.
    engine::AppHost::instance().addPostFrameCallback([] { initializeAppAfterFirstFrame(); });
}

void MyApp::run()
{
    initState();
    engine::AppHost::instance().runApp(this);
}

QCoro::Task<> appMain()
{
    AppSetting::checkAndResetIfCorrupted();

    auto translations = std::make_unique<TranslationController>();
    co_await translations->initTranslations();
    engine::Registry::instance().put(std::move(translations));

    engine::Registry::instance().put(std::make_unique<ThemeController>());
    engine::Registry::instance().put(std::make_unique<AppLifecycleService>(ProxyService::instance()));
    // The update service and the browser launcher are below the dialogs they show.
    UpdateService::setPrompts(updatePrompts());
    ChromiumLaunch::setPrompts(BrowserProfileDialog::prompts());
    engine::Registry::instance().put(std::make_unique<UpdateService>());

    engine::WheelGuard::install(); // the wheel scrolls pages, not the drop-downs they hold
    auto &windowManager = engine::WindowManager::instance();
    windowManager.ensureInitialized();
    windowManager.setTitle(QStringLiteral("Quorvix"));

    (new MyApp)->run();
}

void quorvix_app_main() { appMain(); }

void quorvix_app_preload()
{
    TranslationController::preloadStartTable();
    icons::loadFont();
}
