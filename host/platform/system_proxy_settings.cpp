#include "host/platform/system_proxy_settings.h"

#include "host/helper_control/command_runner.h"
#include "host/log_categories.h"

#include <QDebug>
#include <QMutex>
#include <QStandardPaths>

namespace {
QMutex g_mutex;
std::unique_ptr<SystemProxySettings> g_settings;
} // namespace

SystemProxySettings &SystemProxySettings::instance()
{
    QMutexLocker lock(&g_mutex);
    if (!g_settings)
        g_settings = std::make_unique<GnomeSystemProxySettings>();
    return *g_settings;
}

void SystemProxySettings::setInstance(std::unique_ptr<SystemProxySettings> settings)
{
    QMutexLocker lock(&g_mutex);
    g_settings = std::move(settings);
}

int SystemProxySettings::countForMode(const QString &mode)
{
    QString value = mode.trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
        value = value.mid(1, value.size() - 2);
    return value == QLatin1String("manual") || value == QLatin1String("auto") ? 1 : 0;
}

int GnomeSystemProxySettings::enabledProxyCount()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return 0;
    const CommandResult result = runCommand(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")}, 3000);
    if (!result.succeeded()) {
        qCInfo(lcHostProxy).noquote() << "gsettings could not read the proxy mode:" << result.errorText;
        return 0;
    }
    return countForMode(QString::fromUtf8(result.output));
}
