#pragma once
// The app's one door to the native host's channel "quorvix.proxy". Every start,
// stop and reconnect goes to its ProxyLifecycle, which carries them out one at a
// time and whose status every screen shows; the probes and the other calls go
// straight to the host. No wrapper lets a channel failure through; each answers
// its own failure value.
#include "services/net_controller_event_bus.h"
#include "services/proxy_lifecycle.h"
#include "utils/server_record.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

#include <QCoro/QCoroTask>

class ProxyService : public QObject {
    Q_OBJECT
public:
    static ProxyService &instance();

    // The proxy's state as every screen shows it, announced at each change.
    const engine::Observable<ProxyStatus> &status() const { return m_lifecycle->status(); }
    ProxyStatus::Phase phase() const { return m_lifecycle->phase(); }
    // Connected: a service of ours runs and answered.
    bool isRunning() const { return phase() == ProxyStatus::Phase::connected; }
    // The latest request leaves the proxy on (connecting or connected).
    bool isOn() const { return m_lifecycle->isOn(); }
    // Something runs or is under way: a stop has something to do.
    bool mayBeRunning() const;
    ProxyLifecycle &lifecycle() { return *m_lifecycle; }

    // Set by the tray service: rebuilds its icon and menu from the status.
    // Called at every change of the status.
    static void setTrayMenuRebuilder(std::function<void()> rebuild);

    // The proxy is to run with the current server and settings; answers the host's
    // reply to the start that brought it up (or came to nothing), and puts the
    // request as sent into server (which must outlive the call). Errors while
    // writing the files or reading the account are raised to the caller; channel
    // failures become {"success": false, ...}.
    QCoro::Task<QVariantMap> startProxy(ServerRecord &server);
    // The same for a record the caller does not keep.
    QCoro::Task<QVariantMap> startProxy(const ServerRecord &server);
    QCoro::Task<QVariantMap> startProxy(ServerRecord &&server);
    // As startProxy, from a start made now: a running proxy is stopped and started again.
    QCoro::Task<QVariantMap> restartProxy(ServerRecord server);

    // True once no service runs; false when the host did not stop it or a later
    // start overtook the stop.
    QCoro::Task<bool> stopProxy();
    QCoro::Task<QVariantMap> getProxyStats();
    QCoro::Task<QVariantMap> getNetworkStats();
    QCoro::Task<bool> checkResetProxyConfig();
    QCoro::Task<QVariantMap> getDNSList();
    // The first usable IPv4 DNS server of the system, "8.8.8.8" when none.
    QCoro::Task<QString> getSystemDNS();

    // Never throw.
    QCoro::Task<QVariantMap> sm4Encrypt(QString plainText, QString password);
    QCoro::Task<QVariantMap> sm4Decrypt(QString cipherHex, QString password);

    // method: "getOldUserStatus" or "updateOldUser".
    QCoro::Task<QVariantMap> oldUserCheckAndUpdate(QString method);

    // The selected server's record, or an empty map.
    QCoro::Task<ServerRecord> getCurrentServerConfig();

    // Applies changed settings to a running proxy: stop, 500 ms, start, merged with
    // every other request. Answers {"success": true} when nothing ran or the restart
    // that carried the change came up; otherwise the failure with its "error" (a host
    // error key or a text), and the event bus hears that the proxy's state changed.
    // Never throws.
    QCoro::Task<QVariantMap> checkToReconnect();

    // The exit address seen through the local SOCKS port, or the empty text.
    QCoro::Task<QString> getProxyIP();
    // The exit address and its place ("ip \ncity, region, country"), or the empty text.
    QCoro::Task<QString> getProxyIPInfo();

    // Pure pieces, public for tests.
    static QString formatIpInfo(const QVariantMap &ipInfo, bool chineseUser);

Q_SIGNALS:
    void runningChanged(bool running);

private:
    ProxyService();
    QCoro::Task<QVariantMap> _startOwned(ServerRecord server);
    QCoro::Task<QVariantMap> _start(ProxyLifecycle::StartKind kind, ServerRecord &server);
    void _statusChanged();
    static void rebuildTrayMenu();

    ProxyLifecycle *m_lifecycle;
    bool m_wasRunning = false;
};
