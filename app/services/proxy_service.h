#pragma once
// The app's one door to the native host's channel "quorvix.proxy": starts, stops
// and probes the proxy, and keeps isRunning in step with what the host answered.
// No wrapper lets a channel failure through; each answers its own failure value.
#include "services/net_controller_event_bus.h"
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

    // The app's belief that the helper service runs; written only by this class.
    bool isRunning() const { return m_isRunning; }

    // Set by the tray service: rebuilds its icon and menu from isRunning.
    // Called without waiting after every answered start and stop.
    static void setTrayMenuRebuilder(std::function<void()> rebuild);

    // Writes every helper file, adds the local settings to the record and sends it
    // as "startProxy". Errors while writing the files or reading the account are
    // raised to the caller; channel failures become {"success": false, ...}.
    QCoro::Task<QVariantMap> startProxy(ServerRecord server);
    // As startProxy; *request (may be null) receives the record as sent, local settings included.
    QCoro::Task<QVariantMap> startProxyWithRequest(ServerRecord server, ServerRecord *request);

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

    // Applies changed settings to a running proxy: stop, 500 ms, start. Answers
    // {"success": true} when nothing ran or the start went ahead; otherwise the
    // failure with its "error" (a host error key or a text), and the event bus hears
    // that the proxy's state changed. Never throws.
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
    void setRunning(bool running);
    static void rebuildTrayMenu();

    bool m_isRunning = false;
};
