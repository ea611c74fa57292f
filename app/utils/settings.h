#pragma once
// Every preference of the app, declared once in QUORVIX_SETTINGS below: the key it is
// stored under, its type and its default. Each read goes to the store through
// AppSetting (nothing is cached) and each write goes there too. Stored files hold
// these keys as they are spelled here, odd spellings included: never rename one.
//
// The list both declares each setting and builds all(), the table the checks walk;
// a declaration can be made only by a row of the list (contract/setting_list.h),
// so no setting escapes the table.
#include "contract/setting_list.h"
#include "contract/shared_preferences.h"
#include "utils/appsetting.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <type_traits>

namespace Setting {

// A text default: a literal, an endpoint's built-in address (with a path after it),
// or one that the code owning the setting works out.
class TextDefault {
public:
    constexpr TextDefault(const char *literal) : m_text(literal) {}
    static constexpr TextDefault endpoint(const char *name, const char *suffix = "")
    {
        TextDefault d(suffix);
        d.m_endpoint = name;
        return d;
    }
    static constexpr TextDefault computed(QString (*make)())
    {
        TextDefault d("");
        d.m_make = make;
        return d;
    }
    QString value() const;
    // The endpoint this default comes from, or null.
    constexpr const char *endpointName() const { return m_endpoint; }

private:
    const char *m_text;
    const char *m_endpoint = nullptr;
    QString (*m_make)() = nullptr;
};

namespace detail {
template <typename T> struct DefaultOf { using Type = T; };
template <> struct DefaultOf<QString> { using Type = TextDefault; };

template <typename T> T valueOf(const typename DefaultOf<T>::Type &d)
{
    if constexpr (std::is_same_v<T, QString>)
        return d.value();
    else
        return d;
}

template <typename T> T read(const QString &key, const T &fallback)
{
    if constexpr (std::is_same_v<T, bool>)
        return AppSetting::getUserBoolConfig(key, fallback);
    else if constexpr (std::is_same_v<T, qint64>)
        return AppSetting::getUserIntConfig(key, fallback);
    else if constexpr (std::is_same_v<T, double>)
        return AppSetting::getUserDoubleConfig(key, fallback);
    else
        return AppSetting::getUserStringConfig(key, fallback);
}

template <typename T> bool write(const QString &key, const T &value)
{
    static_assert(!std::is_same_v<T, double>, "real-valued settings come only from the remote configuration");
    if constexpr (std::is_same_v<T, bool>)
        return AppSetting::setUserBoolConfig(key, value);
    else if constexpr (std::is_same_v<T, qint64>)
        return AppSetting::setUserIntConfig(key, value);
    else
        return AppSetting::setUserStringConfig(key, value);
}

template <typename T> AppSetting::Batch &stage(AppSetting::Batch &batch, const QString &key, const T &value)
{
    static_assert(!std::is_same_v<T, double>, "real-valued settings come only from the remote configuration");
    if constexpr (std::is_same_v<T, bool>)
        return batch.setUserBoolConfig(key, value);
    else if constexpr (std::is_same_v<T, qint64>)
        return batch.setUserIntConfig(key, value);
    else
        return batch.setUserStringConfig(key, value);
}
} // namespace detail

// One preference of type bool, qint64, double or QString.
template <typename T>
class Value : public settinglist::Declared<typename detail::DefaultOf<T>::Type> {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, qint64> || std::is_same_v<T, double> || std::is_same_v<T, QString>);

    using Base = settinglist::Declared<typename detail::DefaultOf<T>::Type>;

public:
    using Type = T;
    using Base::Base;
    using Base::declaredDefault;
    using Base::key;

    T defaultValue() const { return detail::valueOf<T>(declaredDefault()); }

    T get() const { return detail::read<T>(key(), defaultValue()); }
    // What the store holds, or the empty value when nothing: for a reader that tells a choice from none.
    T stored() const { return detail::read<T>(key(), T{}); }
    // For the one default that is known only at the call (it names a value read just before).
    T getOr(const T &fallback) const { return detail::read<T>(key(), fallback); }
    bool set(const T &value) const { return detail::write<T>(key(), value); }
    AppSetting::Batch &stage(AppSetting::Batch &batch, const T &value) const { return detail::stage<T>(batch, key(), value); }
    // Lets a store error reach the caller, as AppSetting::isConfigExist does.
    bool exists() const { return AppSetting::isConfigExist(key()); }
    bool remove() const { return AppSetting::removeUserConfig(key()); }
};

// A secret that stays on the machine, enciphered under the device id; empty by default.
class Secret {
public:
    // Keys that older versions wrote in the clear answer such a text unchanged.
    enum class Stored { Enciphered, EncipheredOrClear };
    constexpr Secret(settinglist::Row, const char *key, Stored stored = Stored::Enciphered)
        : m_key(key), m_stored(stored)
    {
    }

    QString key() const { return QString::fromLatin1(m_key); }
    QString defaultValue() const { return {}; }
    bool readsClearText() const { return m_stored == Stored::EncipheredOrClear; }
    QString get() const;
    bool set(const QString &plainText) const { return AppSetting::setUserEncStringConfig(key(), plainText); }
    AppSetting::Batch &stage(AppSetting::Batch &batch, const QString &plainText) const { return batch.setUserEncStringConfig(key(), plainText); }
    bool exists() const { return AppSetting::isConfigExist(key()); }
    bool remove() const { return AppSetting::removeUserConfig(key()); }

private:
    const char *m_key;
    Stored m_stored;
};

// One preference per item (a server, a cached document): the item's name follows the prefix.
template <typename T>
class Family {
public:
    constexpr Family(settinglist::Row, const char *prefix, T defaultValue) : m_prefix(prefix), m_default(defaultValue)
    {
    }

    QString prefix() const { return QString::fromLatin1(m_prefix); }
    QString key(const QString &item) const { return prefix() + item; }
    T defaultValue() const { return m_default; }

    T get(const QString &item) const { return detail::read<T>(key(item), m_default); }
    bool set(const QString &item, const T &value) const { return detail::write<T>(key(item), value); }
    bool exists(const QString &item) const { return AppSetting::isConfigExist(key(item)); }

private:
    const char *m_prefix;
    T m_default;
};

// Stages each setting's default, in the order given (a page's Reset).
template <typename... S> AppSetting::Batch &stageDefaults(AppSetting::Batch &batch, const S &...settings)
{
    (settings.stage(batch, settings.defaultValue()), ...);
    return batch;
}

// What the checks that walk every declaration see of one.
struct Declaration {
    enum class Kind { Plain, Secret, Family };
    QString key; // a family's prefix
    QMetaType type;
    QVariant defaultValue;
    Kind kind = Kind::Plain;
    const char *endpoint = nullptr; // where a text default comes from an endpoint
};

// Every row of QUORVIX_SETTINGS, in order.
QList<Declaration> all();

// Defaults the owning code works out.
QString defaultStandardServers();
QString defaultIpv6OnlyServers();
QString defaultStaticResidentialServers();
QString defaultDynamicResidentialServers();
QString defaultServerDomains();
QString defaultAuthApiHosts();
QString defaultProxyApps();
QString defaultDirectApps();
QString defaultShareText();

// The settings, one row each: X(kind, name, key, default); a secret has no default.
// The preferences the host reads too are the shared list's rows.
// Comments inside the list are block comments: a line comment would swallow the
// line's continuation.
// clang-format off
#define QUORVIX_SETTINGS(X) \
    /* --- Local proxy and its ports */ \
    X(Value<qint64>, httpPort, "httpPort", 2026) \
    X(Value<qint64>, socksPort, "socksPort", 1089) \
    X(Value<QString>, listenHost, "listenHost", "127.0.0.1") \
    X(Value<qint64>, directPort, "directPort", 21088) \
    /* The local control interface. */ \
    X(Value<qint64>, validPort, "valid_port", 18083) \
    X(Value<bool>, enableProxyApi, "enable_proxy_api", true) \
    /* One of "tun", "system", "tunfix". */ \
    X(Value<QString>, proxyMode, "proxyMode", "tun") \
    X(Value<bool>, usePac, "usePac", true) \
    X(Value<bool>, globalMode, "globalModev3", false) \
    /* 1 while the user lets the proxy keep running after the app ends. */ \
    X(Value<qint64>, canBackRunning, "canBackRunning", 0) \
    X(Value<QString>, sessionToken, "session_token", "0") \
    \
    /* --- Sharing the proxy on the local network */ \
    X(Value<bool>, enableSharing, "enableSharing", false) \
    /* The local address the shared proxy listens on; none chosen yet is the empty text. */ \
    X(Value<QString>, shareHost, "shareHost", "") \
    X(Value<qint64>, sharePort, "sharePort", 8088) \
    X(Value<bool>, requireAuth, "requireAuth", false) \
    X(Value<QString>, shareUser, "shareUser", "") \
    X(Secret, sharePass, "sharePass", Secret::Stored::EncipheredOrClear) \
    \
    /* --- TUN mode (switches stored as 1 or 0) */ \
    X(Value<qint64>, tunProxyTwoProcess, "tun_proxy_two_process", 0) \
    X(Value<qint64>, tunDnsProxyDetour, "tun_dns_proxy_detour", 0) \
    X(Value<qint64>, useTunCache, "use_tun_cache", 1) \
    X(Value<qint64>, enableIpv6, "enable_ipv6", 1) \
    X(Value<qint64>, netMtu, "net_mtu", 9000) \
    X(Value<QString>, tunDnsProxyServer, "tun_dns_proxy_server", "1.1.1.1") \
    X(Value<QString>, tunDnsProxyType, "tun_dns_proxy_type", "udp") \
    X(Value<QString>, tunDnsLocalServer, "tun_dns_local_server", "") \
    X(Value<QString>, tunDnsLocalType, "tun_dns_local_type", "udp") \
    X(Value<bool>, tunDnsFakeIp, "tun_dns_fakeip", true) \
    X(Value<bool>, dnsRemoteFirst, "dns_remote_first", true) \
    X(Value<bool>, tunAdBlock, "tun_adblock", false) \
    /* Outbounds: "socks-out", "direct" or "block". */ \
    X(Value<QString>, tunTcpLeft, "tun_tcpleft", "socks-out") \
    X(Value<QString>, tunUdp443, "tun_udp443", "socks-out") \
    X(Value<QString>, tunUdp853, "tun_udp853", "socks-out") \
    X(Value<QString>, tunUdpLeft, "tun_udpleft", "socks-out") \
    X(Value<QString>, tunFinal, "tun_final", "direct") \
    X(Value<QString>, portRules, "port_rules", "") \
    X(Value<QString>, externRules, "extern_rules", "") \
    /* Comma-separated process names. */ \
    X(Value<QString>, tunProxyApps, "tun_proxy_appnamelist", TextDefault::computed(&defaultProxyApps)) \
    X(Value<QString>, tunDirectApps, "tun_direct_appnamelist", TextDefault::computed(&defaultDirectApps)) \
    X(Value<QString>, tunRejectApps, "tun_reject_appnamelist", "") \
    /* -1 to 3, as the app rule tab offers them. */ \
    X(Value<qint64>, appRuleMode, "app_rule_mode", 0) \
    \
    /* --- Website rules */ \
    /* The enabled rule files' names, without ".txt", joined by "#*#". */ \
    X(Value<QString>, enabledRules, "kenablerules", "") \
    X(Value<bool>, firstRun, "firstRun", true) \
    X(Value<bool>, ruleDefault, "default", true) \
    X(Value<bool>, ruleBlockAds, "blockads", true) \
    X(Value<bool>, ruleDirectCn, "directcn", true) \
    X(Value<bool>, ruleProxyUs, "proxyus", true) \
    X(Value<bool>, ruleProxyUk, "proxyuk", true) \
    X(Value<bool>, ruleProxyJp, "proxyjp", false) \
    X(Value<bool>, ruleProxyFinal, "proxyfinal", false) \
    X(Value<QString>, sdkDomain, "defSDKDomain", "quorvix.net") \
    \
    /* --- Servers */ \
    /* The selected server's id. */ \
    X(Value<QString>, selectedServer, "zorvserver", "1") \
    X(Value<QString>, standardServers, "zorvsrvlists", TextDefault::computed(&defaultStandardServers)) \
    X(Value<QString>, ipv6OnlyServers, "ipv6OnlyServers", TextDefault::computed(&defaultIpv6OnlyServers)) \
    X(Value<QString>, mobileServers, "mobileServers", "") \
    X(Value<QString>, staticResidentialServers, "staticResidentialServers", TextDefault::computed(&defaultStaticResidentialServers)) \
    X(Value<QString>, dynamicResidentialServers, "dynamicResidentialServersmust", TextDefault::computed(&defaultDynamicResidentialServers)) \
    X(Value<QString>, relayServers, "relayServers", "") \
    X(Value<QString>, serverDomains, "srvdomains", TextDefault::computed(&defaultServerDomains)) \
    X(Value<QString>, usedDomain, "usedDomain", "") \
    X(Value<bool>, skipBestServerCheck, "skipBestServerCheck", false) \
    X(Value<bool>, resRotatingPort, "res_rotating_port", false) \
    X(Value<bool>, hideChinaServers, "hiddchsrv", true) \
    X(Value<bool>, showSorvikServers, "show_sorvik5", false) \
    X(Value<QString>, sorvikServers, "sorvikSrvs", "1,tw55,1,Taiwan of China,中国台湾;2,us03,1,USA,美国") \
    X(Value<qint64>, firstSelectServer, "firstSelectServer", 0) \
    X(Value<qint64>, lastLatencyTest, "kLastLatencyTest", 0) \
    /* A server's last measured latency, by server id. */ \
    X(Family<qint64>, serverLatency, "ksrvms", 0) \
    X(Value<qint64>, connectedCount, "conectedCount", 0) \
    X(Value<qint64>, sorvikPromoShown, "showSorvikPromo", 0) \
    X(Value<qint64>, sorvikPromoMax, "showSorvikPromoMax", 12) \
    X(Value<QString>, sorvikAppLink, "sorvikAppLink", "") \
    X(Value<QString>, sorvikWebUrl, "sorvikWebUrl", TextDefault::endpoint("makerWebSite")) \
    \
    /* --- Residential pools */ \
    X(Value<QString>, pool1RelayHost, "pool1RelayHost", "rp01x") \
    X(Value<QString>, pool2RelayHost, "pool2RelayHost", "rp02v") \
    X(Value<QString>, lastPool1Country, "lastPool1Country", "US") \
    X(Value<QString>, lastDynamicResidentialCountry, "lastDynamicResidentialCountry", "HK") \
    X(Value<QString>, dynamicResidentialPrefix, "dynamicResidentialPrefix", "tw55") \
    X(Value<QString>, dynamicResidentialNum, "dynamicResidentialNum", "1") \
    X(Value<QString>, userPlanId, "user_plan_id", "ccccc") \
    X(Value<QString>, resCountryListBase, "resCountryListBase", TextDefault::endpoint("resCountryListBase")) \
    /* Milliseconds since the epoch of each location list's last download. */ \
    X(Value<qint64>, ombrelLocationsUpdated, "location_data_last_update_timestamp", 0) \
    X(Value<qint64>, ventraLocationsUpdated, "location_data_ventra_last_update_timestamp", 0) \
    \
    /* --- Browser launch */ \
    X(Value<QString>, chromePath, "chrome_path", "") \
    X(Value<QString>, chromeWebrtcPolicy, "chrome_webrtc_policy", "disable_non_proxied_udp") \
    X(Value<bool>, enableProxyLang, "enable_proxy_lang", true) \
    X(Value<qint64>, useIpGetLang, "useipgetlang", 0) \
    X(Value<bool>, showChromeProxy, "show_chrome_proxy", true) \
    X(Value<bool>, showChromeDirect, "show_chrome_direct", true) \
    X(Value<bool>, showChromeWebProxy, "show_chrome_webproxy", true) \
    \
    /* --- Sharing folders (read by the host) */ \
    QUORVIX_SHARED_PREFERENCES(X) \
    \
    /* --- Account */ \
    X(Value<QString>, authApiBaseUrlMain, "authApiBaseUrlMain", TextDefault::endpoint("supabaseUrl")) \
    X(Value<QString>, authApiBaseUrlList, "authApiBaseUrlList", TextDefault::computed(&defaultAuthApiHosts)) \
    X(Value<bool>, skipBestAuthCheck, "skipBestAuthCheck", false) \
    X(Value<QString>, emailVerifyUrl, "emailVerifyUrl", TextDefault::endpoint("emailVerifyUrl")) \
    X(Value<bool>, skipSupabase, "skip_supabase", false) \
    X(Value<qint64>, trySupabaseTimes, "try_supabase_times", 0) \
    X(Value<bool>, userLoggedIn, "kUserLogin", false) \
    X(Value<QString>, iosToken, "ios_token", "") \
    X(Secret, lastLoginEmail, "last_login_email") \
    X(Secret, lastLoginToken, "last_login_token") \
    X(Value<qint64>, userInitTime, "kuserinittime", 0) \
    X(Value<QString>, referralCode, "k_referralCode", "") \
    X(Value<double>, gbToEur, "gbtoeur", 1.15) \
    X(Value<QString>, shareText, "kshareTxt", TextDefault::computed(&defaultShareText)) \
    X(Value<QString>, shareUrl, "kshareUrl", TextDefault::endpoint("makerWebSite", "/to/rd?code=@0")) \
    /* The device id's cache, enciphered by CommonUtil itself. */ \
    X(Value<QString>, deviceIdCache, "_sys_cfg_meta2", "") \
    \
    /* --- Look and language */ \
    X(Value<QString>, appLanguage, "app_language", "en_US") \
    X(Value<bool>, darkMode, "dark_mode", false) \
    X(Value<QString>, themeScheme, "theme_scheme", "jungle") \
    X(Value<bool>, hideOnTray, "hide_on_tray", true) \
    X(Value<bool>, startMaxWindow, "start_max_window", false) \
    \
    /* --- Remote configuration, notices and updates */ \
    X(Value<qint64>, configCheckInterval, "config_check_interval", 60) \
    /* Present once the remote configuration has brought the models. */ \
    X(Value<QString>, defaultModels, "keyDefaultModels", "") \
    X(Value<QString>, defaultConfigBaseUrl, "defaultConfigBaseUrl", TextDefault::endpoint("defaultConfigBaseUrl")) \
    X(Value<QString>, backupConfigBaseUrl, "backupConfigBaseUrl", TextDefault::endpoint("backupConfigBaseUrl")) \
    X(Value<qint64>, noticeId, "noticeID", 0) \
    X(Value<QString>, lastNotice, "lastNotice", "") \
    X(Value<qint64>, currentNoticeId, "currentnoticeID", 0) \
    X(Value<qint64>, lastMarqueeNoticeId, "lastMarqueeNoticeId", 0) \
    X(Value<qint64>, lastMarqueeTimeStart, "lastMarqueeTimeStart", 0) \
    X(Value<QString>, noticeUrl, "noticeUrl", TextDefault::endpoint("makerWebSite", "/download")) \
    X(Value<qint64>, alertId, "alertID", 0) \
    X(Value<qint64>, currentAlertId, "currentAlertId", 0) \
    X(Value<QString>, lastVersion, "lastVersion", "3.0.0") \
    X(Value<QString>, miniVersion, "miniVersion", "1.5.0") \
    X(Value<QString>, lastVersionDesc, "lastVersionDesc", "") \
    X(Value<QString>, lastVersionSha256, "lastVersionSha256", "") \
    X(Value<QString>, downBaseUrl, "downBaseUrl", TextDefault::endpoint("downloadBase")) \
    X(Value<bool>, enableEventLogging, "enable_event_logging", true) \
    X(Value<QString>, helpDocBase, "helpDocBase", TextDefault::endpoint("helpDocBase")) \
    X(Value<qint64>, faqVersion, "qa_version", 0) \
    /* A cached help document's version, by the document's cache file name. */ \
    X(Family<qint64>, markdownCacheVersion, "markdown_cache_version_", 0) \
    \
    /* --- Downloads page */ \
    X(Value<QString>, windowsDownUrl, "windows_down_url", TextDefault::endpoint("downloadBase", "/download/QuorvixSetup.zip")) \
    X(Value<QString>, androidDownUrl, "android_down_url", TextDefault::endpoint("downloadBase", "/download/Quorvix.apk")) \
    X(Value<QString>, macosDownUrl, "macos_down_url", TextDefault::endpoint("downloadBase", "/download/Quorvix.dmg")) \
    X(Value<QString>, linuxDownUrl, "linux_down_url", TextDefault::endpoint("downloadBase", "/download/Quorvix.AppImage")) \
    X(Value<qint64>, iosDownloadVersion, "ios_download_version", -1) \
    X(Value<qint64>, sorvikDownloadVersion, "sorvik_download_version", 0) \
    X(Value<QString>, iosXrayUrl, "iosXrayUrl", TextDefault::endpoint("iosXrayUrl")) \
    \
    /* --- Outside services (each overrides the endpoint of its own name) */ \
    X(Value<QString>, getIpUrlDefault, "getipurldefault", TextDefault::endpoint("getipurldefault")) \
    X(Value<QString>, getIpUrlSimple, "getipurlsimple", TextDefault::endpoint("getipurlsimple")) \
    X(Value<QString>, speedTestUrl, "speedTestUrl", TextDefault::endpoint("speedTestUrl")) \
    X(Value<QString>, dnsServers, "dns_servers", TextDefault::endpoint("dns_servers")) \
    X(Value<QString>, ipEchoUrl1, "ipEchoUrl1", TextDefault::endpoint("ipEchoUrl1")) \
    X(Value<QString>, ipEchoUrl2, "ipEchoUrl2", TextDefault::endpoint("ipEchoUrl2")) \
    X(Value<QString>, ipEchoUrl3, "ipEchoUrl3", TextDefault::endpoint("ipEchoUrl3")) \
    X(Value<QString>, ipEchoUrl4, "ipEchoUrl4", TextDefault::endpoint("ipEchoUrl4")) \
    X(Value<QString>, ipEchoUrl5, "ipEchoUrl5", TextDefault::endpoint("ipEchoUrl5")) \
    X(Value<QString>, geoIpUrl1, "geoIpUrl1", TextDefault::endpoint("geoIpUrl1")) \
    X(Value<QString>, geoIpUrl2, "geoIpUrl2", TextDefault::endpoint("geoIpUrl2")) \
    X(Value<QString>, geoIpUrl3, "geoIpUrl3", TextDefault::endpoint("geoIpUrl3"))
// clang-format on

QUORVIX_SETTINGS(QUORVIX_DECLARE_SETTING)

} // namespace Setting
