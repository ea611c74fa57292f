// quorvix-local-signin: signs in once through the app's own account service, so
// that the session lands in the profile the environment names (XDG_CONFIG_HOME)
// exactly as the login dialog would leave it. The local stack's unattended check
// uses it: the next Quorvix started on that profile is signed in. With
// --save-settings it instead picks a sign-in host and saves the network settings
// as their page does.
#include "screens/network_acceleration/subpages/accelerator_settings_model.h"
#include "services/auth_service.h"
#include "utils/appsetting.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <cstdio>
#include <exception>

namespace {

QCoro::Task<> signIn(QString email, QString password, int *status)
{
    try {
        co_await AuthService::instance().initialize();
        const AuthResponse reply = co_await AuthService::instance().signInWithPassword(email, password);
        if (reply.session && AuthService::instance().isAuthenticated()) {
            std::fprintf(stdout, "quorvix-local-signin: signed in as %s\n", email.toLocal8Bit().constData());
            *status = 0;
        } else {
            std::fprintf(stderr, "quorvix-local-signin: the backend gave no session for %s\n", email.toLocal8Bit().constData());
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quorvix-local-signin: %s\n", e.what());
    }
    QCoreApplication::exit(*status);
}

// The page's pick of a sign-in host, then its Save of everything it shows.
QCoro::Task<> saveSettings(QString signInHost, int *status)
{
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), signInHost);
    AppSetting::setUserBoolConfig(QStringLiteral("skipBestAuthCheck"), true);
    AcceleratorSettingsModel model = co_await AcceleratorSettings::load();
    model.selectedAuthApiHost = signInHost;
    co_await AcceleratorSettings::save(model);
    std::fprintf(stdout, "quorvix-local-signin: network settings saved with sign-in host %s\n", signInHost.toLocal8Bit().constData());
    *status = 0;
    QCoreApplication::exit(*status);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: quorvix-local-signin <email> <password> | --save-settings <sign-in host>\n");
        return 2;
    }
    int status = 1;
    if (args.at(1) == QLatin1String("--save-settings"))
        QTimer::singleShot(0, &app, [&] { saveSettings(args.at(2), &status); });
    else
        QTimer::singleShot(0, &app, [&] { signIn(args.at(1), args.at(2), &status); });
    // Never hang a script: the account service's own time-outs are longer.
    QTimer::singleShot(30000, &app, [] {
        std::fprintf(stderr, "quorvix-local-signin: no answer within 30 s\n");
        QCoreApplication::exit(1);
    });
    return app.exec();
}
