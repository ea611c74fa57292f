// Proxy start, stop, status and reset: the host's half of a connect.
#include "host/channel_arguments.h"
#include "host/helper_control/command_runner.h"
#include "host/helper_control/process_starter.h"
#include "host/log_categories.h"
#include "host/platform/system_proxy_settings.h"
#include "host/zintra_proxy_plugin.h"

#include <QDebug>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <thread>

namespace {

using host::textArgument;

const QString kSuccess = QLatin1String(proxychannel::reply::success);
const QString kWait = QLatin1String(proxychannel::reply::wait);
const QString kError = QLatin1String(proxychannel::reply::error);

QVariantMap refusal(const QString &error) { return {{kSuccess, false}, {kWait, false}, {kError, error}}; }

qint64 integerArgument(const QVariantMap &map, const char *key) { return map.value(QLatin1String(key)).toLongLong(); }

// What a JSON writer can hold: the codec's kinds, with finite numbers only.
bool isJsonWritable(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::QString:
        return true;
    case QMetaType::Double:
        return std::isfinite(value.toDouble());
    case QMetaType::QVariantList:
        for (const QVariant &item : value.toList())
            if (!isJsonWritable(item))
                return false;
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (!isJsonWritable(it.value()))
                return false;
        return true;
    }
    default:
        return false;
    }
}

// The service command line joins fields with "*": a field holding it, or a
// control character, would change what the helper reads.
bool isSafeField(const std::optional<QString> &text)
{
    if (!text)
        return true;
    for (const QChar c : *text)
        if (c == QLatin1Char('*') || c.category() == QChar::Other_Control)
            return false;
    return true;
}

} // namespace

QStringList ZintraProxyPlugin::buildServiceArguments(const QVariantMap &request)
{
    const qint64 socksPort = integerArgument(request, proxychannel::key::socksPort);
    const qint64 twoProcess = integerArgument(request, proxychannel::key::tunProxyTwoProcess);
    const qint64 canBackRunning = integerArgument(request, proxychannel::key::canBackRunning);
    const qint64 item3 = integerArgument(request, kServiceItem3Key);
    const std::optional<QString> macID = textArgument(request, proxychannel::key::macID);
    const QString configPath = textArgument(request, proxychannel::key::appConfigPath).value_or(QString());
    const QString mode = textArgument(request, proxychannel::key::proxyMode).value_or(QString());
    const QString mac = macID.value_or(QString());
    const auto serviceItem = [&](const QString &kind, const QString &port) { return QStringList{kind, port, mac, configPath}.join(QLatin1Char('*')); };

    QStringList first;
    QStringList second;
    const QString socks = QString::number(socksPort);
    if (mode == QLatin1String("system")) {
        first.append(serviceItem(QStringLiteral("proxy"), socks));
    } else if (mode == QLatin1String("tun") || mode == QLatin1String("tunfix")) {
        if (twoProcess != 0) {
            first.append(serviceItem(QStringLiteral("proxy"), socks));
            second.append(serviceItem(QStringLiteral("tun"), QStringLiteral("0")));
        } else {
            first.append(serviceItem(QStringLiteral("tunproxy"), socks));
        }
    }
    QStringList items{canBackRunning >= 1 ? QStringLiteral("1") : QStringLiteral("0")};
    // Without a machine id the line ends after item 1, too short for a start token.
    if (macID) {
        items << mac << QString::number(item3);
        items.append(first);
    }
    items.append(second);
    return items;
}

void ZintraProxyPlugin::startProxy(const QVariant &args, const engine::MethodResult &result)
{
    auto &starter = ProcessStarter::sharedInstance();
    const bool installed = starter.installHelper();
    qCInfo(lcHostProxy).noquote() << "installHelper returned:" << (installed ? "YES" : "NO");
    if (!installed) {
        qCInfo(lcHostProxy).noquote() << "installHelper failed, returning error";
        return result.success(refusal(QStringLiteral("no_auth_network_config")));
    }
    const QVariantMap request = args.toMap();
    const qint64 usePac = integerArgument(request, proxychannel::key::usepac);
    const qint64 socksPort = integerArgument(request, proxychannel::key::socksPort);
    const qint64 httpPort = integerArgument(request, proxychannel::key::httpPort);
    setMustFrontRunning(integerArgument(request, proxychannel::key::canBackRunning) < 1);
    const std::optional<QString> pacFilePath = textArgument(request, proxychannel::key::pacFilePath);
    const QString mode = textArgument(request, proxychannel::key::proxyMode).value_or(QString());

    if (args.typeId() != QMetaType::QVariantMap || !isJsonWritable(args) || !isSafeField(textArgument(request, proxychannel::key::macID))
        || !isSafeField(textArgument(request, proxychannel::key::appConfigPath)))
        return result.success(refusal(QStringLiteral("Failed to serialize config")));
    if (proxyIsRunning())
        return result.success(refusal(QStringLiteral("Proxy is running")));

    for (int probe = 0; probe < 20 && ProcessStarter::isPortInUse(int(std::clamp<qint64>(socksPort, -1, 65536))); ++probe)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    ProcessStarter::StartFailure failure;
    if (!starter.startProxyAllOnce(buildServiceArguments(request), &failure)) {
        qCInfo(lcHostProxy).noquote() << QStringLiteral("✗ Failed to launch kestro: %1").arg(failure.reason);
        QVariantMap reply{{kSuccess, false}, {kWait, false}, {kError, QStringLiteral("✗ Failed to launch kestro/Quorvix")}};
        // A service that ended during its start says why in its status.
        if (failure.exitStatus)
            reply.insert(QLatin1String(proxychannel::reply::exitCode), *failure.exitStatus);
        return result.success(reply);
    }
    bool success = true;
    if (mode == QLatin1String("system") || mode == QLatin1String("tunfix"))
        success = toggleSystemProxy(true, usePac == 1, httpPort, pacFilePath);
    setProxyIsRunning(success);
    result.success(QVariantMap{{kSuccess, success},
                               {kWait, true},
                               {kError, success ? QString() : QStringLiteral("Failed to toggle system proxy")},
                               {QLatin1String(proxychannel::reply::remotePort), socksPort},
                               {QLatin1String(proxychannel::reply::httpPort), httpPort},
                               {QLatin1String(proxychannel::reply::localHost), QStringLiteral("127.0.0.1")}});
}

void ZintraProxyPlugin::stopProxy(const QVariant &args, const engine::MethodResult &result)
{
    const qint64 httpPort = integerArgument(args.toMap(), proxychannel::key::httpPort);
    auto &starter = ProcessStarter::sharedInstance();
    // True once no service runs: none was running, or the one that ran has ended.
    const bool ended = starter.stopHelperAndProxy() || !starter.isHelperProcessRunning();
    toggleSystemProxy(false, false, httpPort, std::nullopt);
    setProxyIsRunning(false);
    result.success(ended);
}

bool ZintraProxyPlugin::isZintranProcessRunning(qint64 socksPort)
{
    if (socksPort <= 0)
        return false;
    const bool running = ProcessStarter::isPortInUse(int(qMin<qint64>(socksPort, 65536)));
    setProxyIsRunning(running);
    return running;
}

void ZintraProxyPlugin::getProxyStats(const QVariant &args, const engine::MethodResult &result)
{
    const QVariantMap request = args.toMap();
    const qint64 socksPort = integerArgument(request, proxychannel::key::socksPort);
    const qint64 httpPort = integerArgument(request, proxychannel::key::httpPort);
    if (socksPort <= 0)
        return result.success(QVariantMap{{kSuccess, false}});
    if (!isZintranProcessRunning(socksPort)) {
        // A crashed service that the supervisor brings back is coming back, not off.
        const bool restarting = ProcessStarter::sharedInstance().isServiceSupervised();
        return result.success(QVariantMap{{kSuccess, false}, {QLatin1String(proxychannel::reply::restarting), restarting}});
    }
    result.success(QVariantMap{{kSuccess, true},
                               {QLatin1String(proxychannel::reply::remotePort), socksPort},
                               {QLatin1String(proxychannel::reply::httpPort), httpPort},
                               {QLatin1String(proxychannel::reply::localHost), QStringLiteral("127.0.0.1")}});
}

bool ZintraProxyPlugin::toggleSystemProxy(bool on, bool usePac, qint64 httpPort, const std::optional<QString> &pacURL)
{
    const QString tool = ProcessStarter::toolPath();
    if (!QFileInfo::exists(tool))
        return false;
    QStringList arguments{on ? QStringLiteral("on") : QStringLiteral("off")};
    if (!usePac)
        arguments << QStringLiteral("HTTP") << QStringLiteral("127.0.0.1");
    else if (pacURL)
        arguments << QStringLiteral("PAC") << *pacURL;
    else
        arguments << QStringLiteral("SOCKS") << QStringLiteral("127.0.0.1");
    arguments << QString::number(httpPort);
    const CommandResult run = runCommand(tool, arguments, 15000);
    for (const QByteArray &text : {run.output, run.errorOutput})
        if (!text.isEmpty())
            qCInfo(lcHostProxy).noquote() << QString::fromUtf8(text);
    // Only the tool's exit status is ignored: a command that never ran, or was cut
    // off, changed nothing that can be relied on.
    if (!run.started || run.timedOut) {
        qCInfo(lcHostProxy).noquote() << "system proxy command:" << run.errorText;
        return false;
    }
    return true;
}

void ZintraProxyPlugin::doResetProxyConfig()
{
    if (SystemProxySettings::instance().enabledProxyCount() > 0)
        toggleSystemProxy(false, false, 0, std::nullopt);
}

void ZintraProxyPlugin::checkResetProxyConfig(const QVariant &, const engine::MethodResult &result)
{
    doResetProxyConfig();
    result.success(true);
}

void ZintraProxyPlugin::doCheckResetProxyConfig()
{
    ZintraProxyPlugin *plugin = instance();
    if (plugin && plugin->mustFrontRunning())
        plugin->doResetProxyConfig();
}
