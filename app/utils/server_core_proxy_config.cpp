// The proxy configuration: the selected server's record with the local settings, enciphered.
#include "utils/server_core_manage.h"
#include "utils/server_core_account.h"
#include "utils/server_core_files.h"
#include "utils/server_core_json.h"

#include "contract/proxy_channel.h"
#include "engine/system_paths.h"
#include "utils/ip_util.h"
#include "utils/json_variant.h"
#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <stdexcept>

using CoreJson::json;

ServerCoreManager::Settings ServerCoreManager::localSettings()
{
    Settings settings{{QStringLiteral("listenHost"), Setting::listenHost.get()},
                      {QLatin1String(proxychannel::key::httpPort), int(Setting::httpPort.get())},
                      {QLatin1String(proxychannel::key::socksPort), int(Setting::socksPort.get())}};
    const bool sharing = Setting::enableSharing.get();
    settings.append({QStringLiteral("enableSharing"), sharing});
    if (!sharing) {
        settings.append({QStringLiteral("shareHost"), QString()});
        return settings;
    }
    settings.append({QStringLiteral("shareHost"), Setting::shareHost.get()});
    settings.append({QStringLiteral("sharePort"), int(Setting::sharePort.get())});
    const bool requireAuth = Setting::requireAuth.get();
    settings.append({QStringLiteral("requireAuth"), requireAuth});
    if (requireAuth) {
        settings.append({QStringLiteral("shareUser"), Setting::shareUser.get()});
        settings.append({QStringLiteral("sharePass"), Setting::sharePass.get()});
    }
    return settings;
}

QCoro::Task<QString> ServerCoreManager::buildProxyConfig(QString httpCfgPath)
{
    // A lookup that fails fails the start with its own error: an empty record
    // would start a proxy to no server.
    const ServerRecord server = co_await getCurrentServer();
    json doc = CoreJson::fromRecord(server);

    doc["usepac"] = Setting::usePac.get() ? 1 : 0;
    if (httpCfgPath.size() > 4)
        doc["httpCfgPath"] = CoreJson::str(httpCfgPath);
    const Settings settings = localSettings();
    for (const auto &[key, value] : settings)
        doc[key.toStdString()] = JsonVariant::fromVariant(value);
    const qint64 socksPort = doc[proxychannel::key::socksPort].get<qint64>();
    const QString macId = getCipherPassword();
    doc["macID"] = CoreJson::str(macId);
    const QString sessionToken = Setting::sessionToken.get();
    doc["sessionToken"] = CoreJson::str(sessionToken);
    doc["canBackRunning"] = Setting::canBackRunning.get();

    json extra = json::object();
    const bool signedIn = CoreAccount::isAuthenticated();
    if (signedIn && !macId.isEmpty())
        extra["userid"] = CoreJson::str(macId);
    if (signedIn && !sessionToken.isEmpty())
        extra["token"] = CoreJson::str(sessionToken);
    if (!server.value(QStringLiteral("relayHost")).toString().isEmpty()) {
        extra["relay"] = json{{"host", JsonVariant::fromVariant(server.value(QStringLiteral("relayHost")))},
                              {"port", JsonVariant::fromVariant(server.value(QStringLiteral("relayPort")))},
                              {"user", CoreJson::str(server.value(QStringLiteral("relayUser")).toString())},
                              {"pass", JsonVariant::fromVariant(server.value(QStringLiteral("relayPass")))},
                              {"idx", JsonVariant::fromVariant(server.value(QStringLiteral("relayIndex")))}};
    }
    if (!extra.empty())
        doc["extern_json_base64"] = QByteArray::fromStdString(extra.dump()).toBase64().toStdString();

    const bool hasDomain = server.contains(QStringLiteral("domain"));
    doc["ot_domain"] = hasDomain ? JsonVariant::fromVariant(server.value(QStringLiteral("domain"))) : json(nullptr);

    if (Setting::dnsRemoteFirst.get()) {
        if (!hasDomain)
            throw std::runtime_error("The current server has no domain to resolve");
        doc["domain"] = CoreJson::str(co_await IpUtil::resolveDomain(server.value(QStringLiteral("domain")).toString()));
    }

    const QString content = co_await CoreFiles::encipher(CoreJson::dump(doc), macId);
    if (content.isNull()) {
        qCWarning(lcCore).noquote() << "Encryption error: the proxy configuration could not be enciphered";
        throw std::runtime_error("Encryption error: the proxy configuration could not be enciphered");
    }
    const QString path = CoreFiles::dataDir() + QStringLiteral("/proxy_config_") + QString::number(socksPort) + QStringLiteral(".json");
    const QString fallback = engine::systemPath(QStringLiteral("/tmp/Quorvix_proxy_config.json"));
    QDir().mkpath(QFileInfo(fallback).path());
    auto write = [=] { return CoreFiles::writeWithFallback(path, fallback, content.toUtf8()); };
    co_return co_await CoreFiles::aside(std::move(write));
}
