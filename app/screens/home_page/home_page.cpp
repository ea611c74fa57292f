#include "screens/home_page/home_page.h"

#include "contract/proxy_channel.h"
#include "dialogs/login_dialog.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "engine/tray.h"
#include "engine/url_launcher.h"
#include "screens/home_page/frame_callbacks.h"
#include "screens/home_page/screen_waits.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/network_acceleration/network_acceleration_page.h"
#include "services/auth_service.h"
#include "services/background_service.h"
#include "services/http_server_service.h"
#include "services/proxy_service.h"
#include "services/system_tray_service.h"
#include "utils/endpoints.h"
#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QDebug>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

namespace {

std::function<bool()> &systemTrayCheck()
{
    static std::function<bool()> check;
    return check;
}

HomePage::ProgramRunner &programRunner()
{
    static HomePage::ProgramRunner runner = &HomePage::runProgram;
    return runner;
}

} // namespace

HomePage::HomePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HomePage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new NetworkAccelerationPage(this);
    layout->addWidget(m_page);
    initState();
}

HomePage::~HomePage()
{
    if (m_closing)
        engine::WindowManager::instance().setPreventClose(false);
    BackgroundService::instance().stop();
    HttpServerService::instance().stopServer();
    engine::WindowManager::instance().removeListener(this);
}

void HomePage::initState()
{
    _initializeApp();
    // The configuration checks go out, and the control interface listens, once
    // the window is up: its first frame needs neither.
    runAfterFirstFrame(this, [] {
        BackgroundService::instance().start();
        HttpServerService::instance().startServer();
    });
    engine::WindowManager::instance().addListener(this);
    _checkOldUserStatus();
    connect(&AuthService::instance(), &AuthService::sessionEnded, this, [this] { _showSessionEnded(); });
    SystemTrayEventBus::eventType().listen(this, [this](const int &value) {
        runAfterNextFrame(this, [this, value] {
            if (SystemTrayEventBus::typeOf(value) == SystemTrayEventHideOnTrayChanged)
                _reloadSystray();
        });
    });
}

QCoro::Task<> HomePage::_initializeApp()
{
    QPointer<HomePage> self(this);
    co_await _reloadSystray();
    if (!self)
        co_return;
    // No time-out: without any configuration the window simply keeps its first size.
    // One that comes later is taken at its signal, with nothing woken meanwhile.
    BackgroundService &background = BackgroundService::instance();
    if (background.configReady()) {
        _onConfigReady();
        co_return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(&background, &BackgroundService::configReadyChanged, this, [this, once](bool ready) {
        if (!ready)
            return;
        disconnect(*once);
        _onConfigReady();
    });
}

void HomePage::_onConfigReady()
{
    _checkStartMaxWindow();
    _checkPlatformConsistency();
    update();
}

QCoro::Task<> HomePage::_reloadSystray()
{
    QPointer<HomePage> self(this);
    const bool hide = Setting::hideOnTray.get();
    m_hideOnTray = hide;
    SystemTrayService &tray = SystemTrayService::instance();
    if (hide) {
        co_await tray.initialize();
    } else if (tray.initialized()) {
        try {
            co_await tray.destroy();
        } catch (const std::exception &e) {
            qCWarning(lcUi).noquote() << "tray removal failed:" << e.what();
        }
    }
}

void HomePage::_checkStartMaxWindow()
{
    if (Setting::startMaxWindow.get())
        engine::WindowManager::instance().maximize();
    else
        engine::WindowManager::instance().center();
}

QString HomePage::runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(2000))
        return {};
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

void HomePage::setProgramRunner(ProgramRunner runner)
{
    programRunner() = runner ? std::move(runner) : ProgramRunner(&HomePage::runProgram);
}

bool HomePage::isTranslatedIntelBuild(const ProgramRunner &run)
{
    const QString sysctl = QStringLiteral("sysctl");
    if (run(sysctl, {QStringLiteral("-n"), QStringLiteral("hw.optional.arm64")}).trimmed() != QLatin1String("1"))
        return false;
    return run(sysctl, {QStringLiteral("-n"), QStringLiteral("sysctl.proc_translated")}).trimmed() == QLatin1String("1");
}

QCoro::Task<> HomePage::_checkPlatformConsistency()
{
    if (!isTranslatedIntelBuild(programRunner()))
        co_return;
    co_await _showWrongBuildDialog();
}

QCoro::Task<> HomePage::_showWrongBuildDialog()
{
    const QVariant answer = co_await SimpleDialog::alert(
        QStringLiteral("Wrong Version Detected"),
        QStringLiteral("You are running the Intel (x86_64) version of Quorvix on an Apple Silicon Mac.\n\n"
                       "You must download the Apple Silicon (arm64) version to use it."),
        twoButtons(QStringLiteral("Later"), false, QStringLiteral("Download Now"), true));
    if (answer.toBool())
        engine::UrlLauncher::launch(QUrl(Endpoints::get(QStringLiteral("makerWebSite")) + QStringLiteral("/download")),
                                    engine::LaunchMode::externalBrowser);
}

QCoro::Task<> HomePage::_checkOldUserStatus()
{
    QPointer<HomePage> self(this);
    QVariantMap reply;
    try {
        reply = co_await ProxyService::instance().oldUserCheckAndUpdate(QLatin1String(proxychannel::method::getOldUserStatus));
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "legacy record check failed:" << e.what();
        co_return;
    }
    const QString email = reply.value(QStringLiteral("email")).toString();
    if (!reply.value(QStringLiteral("success")).toBool() || email.size() <= 4)
        co_return;
    Setting::lastLoginEmail.set(email);
    Setting::lastLoginToken.set(reply.value(QStringLiteral("toke")).toString());
    try {
        co_await ProxyService::instance().oldUserCheckAndUpdate(QLatin1String(proxychannel::method::updateOldUser));
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "legacy record clear failed:" << e.what();
    }
    if (!self)
        co_return;
    co_await LoginDialog::showLoginDialog(false);
}

// Said once, however many calls the backend refused, with the way back in.
QCoro::Task<> HomePage::_showSessionEnded()
{
    if (m_sessionEndedShown)
        co_return;
    QPointer<HomePage> self(this);
    m_sessionEndedShown = true;
    qCInfo(lcUi).noquote() << "The user is told that the session has ended and to sign in again";
    const QVariant answer = co_await SimpleDialog::alert(
        engine::t("auth.session_ended.title"), AuthService::instance().sessionEndedMessage(),
        twoButtons(engine::t("common.actions.ok"), false, engine::t("auth.login.sign_in"), true), false);
    if (!self)
        co_return;
    m_sessionEndedShown = false;
    if (answer.toBool() && !AuthService::instance().isAuthenticated())
        co_await LoginDialog::showLoginDialog();
}

void HomePage::setSystemTrayCheck(std::function<bool()> check)
{
    systemTrayCheck() = std::move(check);
}

bool HomePage::canHideToTray() const
{
    // Only our own icon in the tray brings a hidden window back: a tray that
    // exists is not enough (one started after us holds no icon of ours).
    if (!m_hideOnTray || !SystemTrayService::instance().initialized())
        return false;
    const auto &check = systemTrayCheck();
    return check ? check() : engine::Tray::instance().isShownInSystemTray();
}

void HomePage::onWindowMinimize()
{
    if (canHideToTray())
        SystemTrayService::instance().minimize();
}

void HomePage::onWindowClose()
{
    auto &windows = engine::WindowManager::instance();
    if (m_closeReady)
        return; // our own close once the stop is done
    if (m_closing)
        return; // a stop is under way: this close is ignored like the first one
    if (windows.isPreventClose() && m_hideOnTray) {
        if (canHideToTray())
            SystemTrayService::instance().minimize();
        else if (QWidget *w = window())
            w->showMinimized();
        return;
    }
    if (Setting::canBackRunning.get() != 0)
        return;
    // The program ends with the window: ignore this close, stop the proxy
    // (bounded), then close for real. No nested event loop, so tray clicks,
    // timers and further closes cannot run this again half-way.
    m_closing = true;
    windows.setPreventClose(true);
    _closeAfterStop();
}

QCoro::Task<> HomePage::_closeAfterStop()
{
    QPointer<HomePage> self(this);
    QTimer::singleShot(kCloseStopWaitMs, this, [this] { _finishClose(); });
    try {
        co_await ProxyService::instance().stopProxy();
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "stop at close failed:" << e.what();
    }
    if (self)
        self->_finishClose();
}

void HomePage::_finishClose()
{
    if (!m_closing)
        return;
    m_closing = false;
    auto &windows = engine::WindowManager::instance();
    windows.setPreventClose(false);
    m_closeReady = true;
    windows.close();
    m_closeReady = false;
}
