#include "app_account_check.h"

#include "engine/instance_reset.h"

#include "services/auth_service.h"
#include "services/device_service.h"
#include "services/event_logging_service.h"

#include <QTimer>

namespace {

// The anonymous device's account status follows the access record after this long.
constexpr int kAnonymousStatusDelayMs = 1000;

QCoro::Task<> _checkAuth()
{
    AuthService &auth = AuthService::instance();
    if (auth.isAuthenticated()) {
        EventLoggingService::instance().setUserId(auth.currentUser()->id);
        co_await auth.userCanUseApiHttp();
    } else {
        DeviceService device(auth.sharedClient());
        co_await device.recordDeviceAccess();
        QTimer::singleShot(kAnonymousStatusDelayMs, [] { AuthService::instance().canUseApi(); });
    }
    EventLoggingService::instance().logEvent(QStringLiteral("start"));
}

QCoro::Task<> _initializeApp()
{
    co_await AuthService::instance().initialize();
    co_await _checkAuth();
}

} // namespace

QCoro::Task<> initializeAppAfterFirstFrame()
{
    static bool started = false;
    if (started)
        co_return;
    started = true;
    // Once per start: a reset of the process-wide instances is a fresh start.
    engine::registerInstanceReset([] { started = false; });
    co_await _initializeApp();
}
