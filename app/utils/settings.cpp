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
#define QUORVIX_SETTING_DESCRIBE(Kind, name, ...) describe(name),
    return {QUORVIX_SETTINGS(QUORVIX_SETTING_DESCRIBE)};
#undef QUORVIX_SETTING_DESCRIBE
}

} // namespace Setting
