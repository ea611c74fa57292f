// The start configuration "start_cfg.json", written last of the files of one start.
#include "utils/server_core_manage.h"
#include "utils/server_core_account.h"
#include "utils/server_core_files.h"
#include "utils/server_core_json.h"

#include "utils/common_util.h"
#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QDebug>

#include <stdexcept>

using CoreJson::json;

QString ServerCoreManager::getCipherPassword()
{
    if (!CoreAccount::isInitialized())
        throw std::runtime_error("The account service is not initialised");
    const QString userId = CoreAccount::currentUserId();
    return userId.size() >= 4 ? userId : CommonUtil::getDeviceId();
}

QCoro::Task<QString> ServerCoreManager::buildPacFile(ServerRecord)
{
    co_return QStringLiteral("http://127.0.0.1:") + QString::number(Setting::validPort.get());
}

QCoro::Task<QString> ServerCoreManager::buildZintranConfig()
{
    const QString httpCfgPath = co_await buildAllHttpConfig();
    const QString proxyCfgPath = co_await buildProxyConfig(httpCfgPath);
    const QString tunCfgPath = co_await buildTunConfig();

    const qint64 socksPort = Setting::socksPort.get();
    const qint64 validPort = Setting::validPort.get();
    const qint64 canBackRunning = Setting::canBackRunning.get();
    const QString password = getCipherPassword();
    const QString sessionToken = Setting::sessionToken.get();

    json doc = json::object();
    doc["tunCfgPath"] = CoreJson::str(tunCfgPath);
    doc["ssrCfgPath"] = CoreJson::str(proxyCfgPath);
    doc["listenPort"] = socksPort;
    doc["canBackRunning"] = canBackRunning == 1;
    doc["userId"] = CoreJson::str(password);
    doc["httpValidPort"] = validPort;
    doc["sessionToken"] = CoreJson::str(sessionToken);

    const QString content = co_await CoreFiles::encipher(CoreJson::dump(doc), password);
    if (content.isNull()) {
        qCWarning(lcCore).noquote() << "Encryption error: start_cfg.json could not be enciphered";
        throw std::runtime_error("Encryption error: start_cfg.json could not be enciphered");
    }
    const QString path = CoreFiles::dataDir() + QStringLiteral("/start_cfg.json");
    auto write = [path, bytes = content.toUtf8()] { CoreFiles::writeAtomic(path, bytes); };
    co_await CoreFiles::aside(std::move(write));
    co_return path;
}
