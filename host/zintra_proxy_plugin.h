#pragma once
// The host's end of the app's channel. Lives on the platform thread;
// every handler runs there, one call at a time, and may block it.
#include "contract/proxy_channel.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <memory>
#include <optional>

class MyDLNAService;
class WebdavServer;

class ZintraProxyPlugin {
public:
    static constexpr const char *kChannelName = proxychannel::kChannel;

    static void registerWithRegistrar(engine::PluginRegistrar *registrar);
    // The plug-in of the latest registration; never cleared.
    static ZintraProxyPlugin *instance();

    explicit ZintraProxyPlugin(std::shared_ptr<engine::MethodChannel> channel);
    ~ZintraProxyPlugin();

    void handleMethodCall(const engine::MethodCall &call, const engine::MethodResult &result);

    // The termination hook: switches the system proxy off under the conditions
    // of the start that ran; runs on the platform thread.
    static void doCheckResetProxyConfig();

    static QString formatAppListToJSON(const QString &list);

    bool proxyIsRunning() const { return m_proxyIsRunning; }
    void setProxyIsRunning(bool value) { m_proxyIsRunning = value; }
    bool mustFrontRunning() const { return m_mustFrontRunning; }
    void setMustFrontRunning(bool value) { m_mustFrontRunning = value; }

    // Handlers; args is a string-keyed map, or null when the caller sent none.
    void startProxy(const QVariant &args, const engine::MethodResult &result);
    void stopProxy(const QVariant &args, const engine::MethodResult &result);
    void getProxyStats(const QVariant &args, const engine::MethodResult &result);
    void getNetworkStats(const QVariant &args, const engine::MethodResult &result);
    void checkResetProxyConfig(const QVariant &args, const engine::MethodResult &result);
    void getDNSList(const QVariant &args, const engine::MethodResult &result);
    void showDockIcon(const QVariant &args, const engine::MethodResult &result);
    void hideDockIcon(const QVariant &args, const engine::MethodResult &result);
    void startDLNAServer(const QVariant &args, const engine::MethodResult &result);
    void stopDLNAServer(const QVariant &args, const engine::MethodResult &result);
    void getDLNAServerStatus(const QVariant &args, const engine::MethodResult &result);
    void startWebdavServer(const QVariant &args, const engine::MethodResult &result);
    void stopWebdavServer(const QVariant &args, const engine::MethodResult &result);
    void getWebdavServerStatus(const QVariant &args, const engine::MethodResult &result);
    void getOldUserStatus(const QVariant &args, const engine::MethodResult &result);
    void updateOldUser(const QVariant &args, const engine::MethodResult &result);
    void sm4Decrypt(const QVariant &args, const engine::MethodResult &result);
    void sm4Encrypt(const QVariant &args, const engine::MethodResult &result);

    // The request key of the integer placed as item 3 of the service command
    // line: the local control interface's port, which the app library sends.
    static constexpr const char *kServiceItem3Key = proxychannel::key::validPort;
    // Items 1 to 5 of the service command line for a start request.
    static QStringList buildServiceArguments(const QVariantMap &request);
    bool toggleSystemProxy(bool on, bool usePac, qint64 httpPort, const std::optional<QString> &pacURL);
    bool isZintranProcessRunning(qint64 socksPort);
    void doResetProxyConfig();
    // The first IPv4 address of a non-loopback interface that is up, or the empty text.
    static QString getHostName();

private:
    static std::optional<QByteArray> _rs_key16FromPassword(const QVariant &password);
    static std::optional<QByteArray> _rs_padToBlock16(const std::optional<QByteArray> &bytes);
    static std::optional<QByteArray> _rs_sm4EncryptECBWithPlain(const std::optional<QByteArray> &plain, const std::optional<QByteArray> &key);
    static std::optional<QByteArray> _rs_sm4DecryptECBWithCipher(const std::optional<QByteArray> &cipher, const std::optional<QByteArray> &key);
    static std::optional<QString> _rs_hexStringFromData(const std::optional<QByteArray> &bytes);
    static std::optional<QByteArray> _rs_dataFromHexString(const QString &text);
    static std::optional<QString> _rs_trimNullTerminatedUTF8StringFromData(const std::optional<QByteArray> &bytes);

    QObject *shareContext();

    std::shared_ptr<engine::MethodChannel> m_channel;
    MyDLNAService *m_dlnaService = nullptr;
    WebdavServer *m_webdavServer = nullptr;
    // Lives on the platform thread: runs the servers' delayed steps there, and
    // stops both servers when the plug-in goes.
    std::shared_ptr<QObject> m_shareContext;
    // Atomic: the termination hook may read them from the UI thread after the
    // platform thread has ended.
    std::atomic_bool m_proxyIsRunning{false};
    std::atomic_bool m_mustFrontRunning{false};
};
