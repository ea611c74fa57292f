#include "utils/settings.h"

#include "utils/app_rule_manager.h"
#include "utils/endpoints.h"
#include "utils/server_core_manage.h"

#include "engine/translations.h"

namespace Setting {

QString TextDefault::value() const
{
    if (m_make)
        return m_make();
    const QString text = QString::fromUtf8(m_text);
    return m_endpoint ? Endpoints::get(QString::fromLatin1(m_endpoint)) + text : text;
}

QString Secret::get() const
{
    return readsClearText() ? AppSetting::getUserEncOrPlainStringConfig(key()) : AppSetting::getUserEncStringConfig(key());
}

namespace {

// Deployment lists; the endpoint table may override them (an empty entry there keeps these).
QString endpointOr(const QString &name, const char *builtIn)
{
    const QString value = Endpoints::get(name);
    return value.isEmpty() ? QString::fromUtf8(builtIn) : value;
}

} // namespace

QString defaultServerDomains() { return endpointOr(QStringLiteral("srvdomains"), "quorvix-edge.net;quorvix-edge.org"); }

QString defaultAuthApiHosts()
{
    return endpointOr(QStringLiteral("authApiBaseUrlList"),
                      "https://api.quorvix.net;https://api2.quorvix.net;https://api3.quorvix.net;"
                      "https://api.quorvix.org;https://api2.quorvix.org;https://api3.quorvix.org");
}

QString defaultStandardServers() { return ServerCoreManager::defaultStandardTable(); }
QString defaultIpv6OnlyServers() { return ServerCoreManager::defaultIpv6OnlyTable(); }
QString defaultStaticResidentialServers() { return ServerCoreManager::defaultStaticResidentialTable(); }
QString defaultDynamicResidentialServers() { return ServerCoreManager::defaultDynamicResidentialTable(); }
QString defaultProxyApps() { return AppRuleManager::defaultProxyApps(); }
QString defaultDirectApps() { return AppRuleManager::defaultDirectApps(); }
QString defaultShareText() { return engine::t("referral_page.share_text"); }

namespace {

template <typename T> Declaration describe(const Value<T> &v)
{
    const char *endpoint = nullptr;
    if constexpr (std::is_same_v<T, QString>)
        endpoint = v.declaredDefault().endpointName();
    return {v.key(), QMetaType::fromType<T>(), QVariant::fromValue(v.defaultValue()), Declaration::Kind::Plain, endpoint};
}

Declaration describe(const Secret &s) { return {s.key(), QMetaType::fromType<QString>(), QVariant(QString()), Declaration::Kind::Secret}; }

template <typename T> Declaration describe(const Family<T> &f)
{
    return {f.prefix(), QMetaType::fromType<T>(), QVariant::fromValue(f.defaultValue()), Declaration::Kind::Family};
}

} // namespace

QList<Declaration> all()
{
    // Built at each call: the defaults that the code works out are read afresh.
    return {
        describe(httpPort),
        describe(socksPort),
        describe(listenHost),
        describe(directPort),
        describe(validPort),
        describe(enableProxyApi),
        describe(proxyMode),
        describe(usePac),
        describe(globalMode),
        describe(canBackRunning),
        describe(sessionToken),
        describe(enableSharing),
        describe(shareHost),
        describe(sharePort),
        describe(requireAuth),
        describe(shareUser),
        describe(sharePass),
        describe(tunProxyTwoProcess),
        describe(tunDnsProxyDetour),
        describe(useTunCache),
        describe(enableIpv6),
        describe(netMtu),
        describe(tunDnsProxyServer),
        describe(tunDnsProxyType),
        describe(tunDnsLocalServer),
        describe(tunDnsLocalType),
        describe(tunDnsFakeIp),
        describe(dnsRemoteFirst),
        describe(tunAdBlock),
        describe(tunTcpLeft),
        describe(tunUdp443),
        describe(tunUdp853),
        describe(tunUdpLeft),
        describe(tunFinal),
        describe(portRules),
        describe(externRules),
        describe(tunProxyApps),
        describe(tunDirectApps),
        describe(tunRejectApps),
        describe(appRuleMode),
        describe(enabledRules),
        describe(firstRun),
        describe(ruleDefault),
        describe(ruleBlockAds),
        describe(ruleDirectCn),
        describe(ruleProxyUs),
        describe(ruleProxyUk),
        describe(ruleProxyJp),
        describe(ruleProxyFinal),
        describe(sdkDomain),
        describe(selectedServer),
        describe(standardServers),
        describe(ipv6OnlyServers),
        describe(mobileServers),
        describe(staticResidentialServers),
        describe(dynamicResidentialServers),
        describe(relayServers),
        describe(serverDomains),
        describe(usedDomain),
        describe(skipBestServerCheck),
        describe(resRotatingPort),
        describe(hideChinaServers),
        describe(showSorvikServers),
        describe(sorvikServers),
        describe(firstSelectServer),
        describe(lastLatencyTest),
        describe(serverLatency),
        describe(connectedCount),
        describe(sorvikPromoShown),
        describe(sorvikPromoMax),
        describe(sorvikAppLink),
        describe(sorvikWebUrl),
        describe(pool1RelayHost),
        describe(pool2RelayHost),
        describe(lastPool1Country),
        describe(lastDynamicResidentialCountry),
        describe(dynamicResidentialPrefix),
        describe(dynamicResidentialNum),
        describe(userPlanId),
        describe(resCountryListBase),
        describe(ombrelLocationsUpdated),
        describe(ventraLocationsUpdated),
        describe(chromePath),
        describe(chromeWebrtcPolicy),
        describe(enableProxyLang),
        describe(useIpGetLang),
        describe(showChromeProxy),
        describe(showChromeDirect),
        describe(showChromeWebProxy),
        describe(webdavMaxUploadBytes),
        describe(webdavMinFreeBytes),
        describe(authApiBaseUrlMain),
        describe(authApiBaseUrlList),
        describe(skipBestAuthCheck),
        describe(emailVerifyUrl),
        describe(skipSupabase),
        describe(trySupabaseTimes),
        describe(userLoggedIn),
        describe(iosToken),
        describe(lastLoginEmail),
        describe(lastLoginToken),
        describe(userInitTime),
        describe(referralCode),
        describe(gbToEur),
        describe(shareText),
        describe(shareUrl),
        describe(deviceIdCache),
        describe(appLanguage),
        describe(darkMode),
        describe(themeScheme),
        describe(hideOnTray),
        describe(startMaxWindow),
        describe(configCheckInterval),
        describe(defaultModels),
        describe(defaultConfigBaseUrl),
        describe(backupConfigBaseUrl),
        describe(noticeId),
        describe(lastNotice),
        describe(currentNoticeId),
        describe(lastMarqueeNoticeId),
        describe(lastMarqueeTimeStart),
        describe(noticeUrl),
        describe(alertId),
        describe(currentAlertId),
        describe(lastVersion),
        describe(miniVersion),
        describe(lastVersionDesc),
        describe(lastVersionSha256),
        describe(downBaseUrl),
        describe(enableEventLogging),
        describe(helpDocBase),
        describe(faqVersion),
        describe(markdownCacheVersion),
        describe(windowsDownUrl),
        describe(androidDownUrl),
        describe(macosDownUrl),
        describe(linuxDownUrl),
        describe(iosDownloadVersion),
        describe(sorvikDownloadVersion),
        describe(iosXrayUrl),
        describe(getIpUrlDefault),
        describe(getIpUrlSimple),
        describe(speedTestUrl),
        describe(dnsServers),
        describe(ipEchoUrl1),
        describe(ipEchoUrl2),
        describe(ipEchoUrl3),
        describe(ipEchoUrl4),
        describe(ipEchoUrl5),
        describe(geoIpUrl1),
        describe(geoIpUrl2),
        describe(geoIpUrl3),
    };
}

} // namespace Setting
