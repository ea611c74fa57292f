#pragma once
// The network settings page's model and the store work behind it: loading every
// setting the page edits, validating and saving the edited values, restoring the
// defaults, and the pure helpers of the host tests and the control-interface help.
// No widgets here, so the logic is tested without a window.
#include "utils/server_record.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include <QCoro/QCoroTask>

struct AcceleratorSettingsModel {
    // Field texts as the user edits them.
    QString httpPort = QStringLiteral("2026");
    QString socksPort = QStringLiteral("1089");
    bool enableSharing = false;
    QString sharePort = QStringLiteral("8088");
    bool requireAuth = false;
    QString shareUser;
    QString sharePass;
    bool usePac = true;
    bool tunProxyTwoProcess = false;
    bool tunDnsProxyDetour = false;
    bool tunDnsFakeIp = true;
    qint64 useTunCache = 1;
    QString dnsProxyServer = QStringLiteral("1.1.1.1");
    QString dnsLocalServer;
    QString dnsProxyType = QStringLiteral("udp");
    QString dnsLocalType = QStringLiteral("udp");
    qint64 canBackRunning = 0;
    qint64 enableIpv6 = 1;
    bool dnsRemoteFirst = true;
    bool showChromeProxy = true;
    bool showChromeDirect = true;
    bool showChromeWebProxy = true;
    bool enableProxyLang = true;
    bool enableProxyApi = true;
    qint64 validPort = 18083;
    bool hasPublicIp = false;
    std::optional<QString> shareHost;
    QStringList localAddresses;
    std::optional<QString> selectedAuthApiHost;
    OrderedTextMap authApiHosts;
    std::optional<QString> selectedServerHost;
    OrderedTextMap serverHosts;
    QString systemDns;
};

// The host choices, which may wait on the remote configuration.
struct AcceleratorSettingsHosts {
    OrderedTextMap authApiHosts;
    std::optional<QString> selectedAuthApiHost;
    OrderedTextMap serverHosts;
    std::optional<QString> selectedServerHost;
};

enum class ServerProbeOutcome { valid, wrongReply, failed };

struct ServerProbeResult {
    ServerProbeOutcome outcome = ServerProbeOutcome::failed;
    QString error;  // the failure's text when outcome is failed
};

namespace AcceleratorSettings {

inline constexpr int kServerProbeTimeoutMs = 20000;

// Reads every setting the page shows that the preference store holds, at once, in
// the page's order; never fails. The host lists and the system's DNS come after.
AcceleratorSettingsModel loadStored();
QCoro::Task<AcceleratorSettingsHosts> loadHosts();
void applyHosts(AcceleratorSettingsModel &model, const AcceleratorSettingsHosts &hosts);
// All of it: the stored settings, the host lists and the system's DNS.
QCoro::Task<AcceleratorSettingsModel> load();
// The translation key of the first failing check, or the empty text when the values may be saved.
QString validate(const AcceleratorSettingsModel &model);
// Writes what Save writes, in its order; call only after validate passed. False
// when the store refused the write.
QCoro::Task<bool> save(AcceleratorSettingsModel model);
// Writes the defaults of every setting Reset restores; false when the store refused.
QCoro::Task<bool> writeDefaults();

// A port text as an integer (white space ignored); fallback when it is blank; none
// for any other text that is no whole number ("abc", "+3128"), which the range
// check refuses.
std::optional<qint64> parsePort(const QString &text, qint64 fallback);
bool isValidPort(qint64 port);
// An IPv4 dotted literal or an IPv6 literal (full or "::"-compressed; no embedded IPv4, no zone).
bool isValidIPAddress(const QString &text);
// The host part of a URL or domain with its middle replaced by asterisks; the scheme is dropped.
QString maskedHost(const QString &urlOrDomain);
bool isPngImage(const QByteArray &bytes);

// Fetches the probe image of a server domain on a fresh client with normal certificate checks.
QCoro::Task<ServerProbeResult> probeServerHost(QString domain);

// "curl http://127.0.0.1:<port>/api/proxy/<route>": only the loopback literal and an integer
// port, so the copied command never carries text from outside.
QString agentApiCommand(qint64 port, bool start);
QString agentApiAddressLine(qint64 port);

} // namespace AcceleratorSettings
