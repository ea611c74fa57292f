#include "utils/app_rule_manager.h"

#include "engine/translations.h"
#include "utils/settings.h"

namespace {

const QString kSafariNetworking = QStringLiteral("com.apple.WebKit.Networking");

QString withAppSuffix(std::initializer_list<const char *> names)
{
    QStringList out;
    for (const char *name : names) {
        const QString n = QString::fromUtf8(name);
        out.append(n.startsWith(QLatin1String("language_server")) ? n : n + QStringLiteral(".app"));
    }
    return out.join(QLatin1Char(','));
}

} // namespace

QString AppRuleManager::ownProcesses() { return QStringLiteral("kestro,quorvix,Quorvix"); }

QString AppRuleManager::defaultProxyApps()
{
    return withAppSuffix({"ChatGPT", "Codex", "Claude", "OpenClaw", "Antigravity", "Antigravity IDE", "Android Studio",
                          "ChatGPT Atlas", "Devin", "Windsurf", "Cursor", "Telegram", "WhatsApp", "Facebook", "Instagram",
                          "Twitter", "YouTube", "Gmail", "Discord", "Slack", "Zoom", "Skype", "LINE", "Snapchat", "TikTok",
                          "Netflix", "Spotify", "Dropbox", "OneDrive", "Figma", "GitHub Desktop", "Visual Studio Code",
                          "Sublime Text", "Messenger", "Signal", "Viber", "Pinterest", "Reddit", "Tumblr", "Medium",
                          "GitLab", "Trello", "Twitch", "Steam", "Epic Games", "Battle.net", "language_server_macos_x64",
                          "language_server_macos_arm"});
}

QString AppRuleManager::defaultDirectApps()
{
    return withAppSuffix({"WeChat", "QQ", "TIM", "Marvis", "Doubao", "DingTalk", "Alipay", "Taobao", "JD", "RedNote",
                          "bilibili", "NetEase Music", "QQ Music", "Kugou Music", "iQIYI", "Tencent Video", "Youku",
                          "Baidu Netdisk", "Aliyun Drive", "Quark", "Baidu Map", "Tencent Meeting", "Feishu",
                          "Sogou Input", "iFlytek Input", "Baidu Input", "Thunder", "WPS"});
}

QStringList AppRuleManager::_parseAppList(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            out.append(name);
    }
    return out;
}

QCoro::Task<void> AppRuleManager::loadAllApps()
{
    m_proxyApps = _parseAppList(Setting::tunProxyApps.get());
    m_directApps = _parseAppList(Setting::tunDirectApps.get());
    m_rejectApps = _parseAppList(Setting::tunRejectApps.get());
    co_return;
}

QCoro::Task<void> AppRuleManager::saveAllApps()
{
    // The three lists with one write of the store.
    AppSetting::Batch batch;
    Setting::tunProxyApps.stage(batch, m_proxyApps.join(QLatin1Char(',')));
    Setting::tunDirectApps.stage(batch, m_directApps.join(QLatin1Char(',')));
    Setting::tunRejectApps.stage(batch, m_rejectApps.join(QLatin1Char(',')));
    batch.commit();
    co_return;
}

QStringList *AppRuleManager::listFor(int type)
{
    switch (type) {
    case AppRuleProxy: return &m_proxyApps;
    case AppRuleDirect: return &m_directApps;
    case AppRuleReject: return &m_rejectApps;
    default: return nullptr;
    }
}

QStringList AppRuleManager::getAppsByType(int type) const
{
    const QStringList *list = const_cast<AppRuleManager *>(this)->listFor(type);
    return list ? *list : QStringList();
}

bool AppRuleManager::addApp(int type, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return false;
    QStringList *list = listFor(type);
    if (!list || list->contains(trimmed))
        return false;
    list->prepend(trimmed);
    if (name.toLower().startsWith(QLatin1String("safari")) && !list->contains(kSafariNetworking))
        list->prepend(kSafariNetworking);
    return true;
}

bool AppRuleManager::removeApp(int type, int index)
{
    QStringList *list = listFor(type);
    if (!list || index < 0 || index >= list->size())
        return false;
    list->removeAt(index);
    return true;
}

QCoro::Task<void> AppRuleManager::restoreDefaultProxyApps()
{
    m_proxyApps = _parseAppList(defaultProxyApps());
    Setting::tunProxyApps.set(m_proxyApps.join(QLatin1Char(',')));
    co_return;
}

QCoro::Task<void> AppRuleManager::restoreDefaultDirectApps()
{
    m_directApps = _parseAppList(defaultDirectApps());
    Setting::tunDirectApps.set(m_directApps.join(QLatin1Char(',')));
    co_return;
}

QCoro::Task<void> AppRuleManager::restoreDefaultRejectApps()
{
    m_rejectApps.clear();
    Setting::tunRejectApps.set(QString());
    co_return;
}

QString AppRuleManager::getAppTypeName(int type)
{
    switch (type) {
    case AppRuleProxy: return engine::tr(QStringLiteral("network_acceleration_fix.rule_editor_page.proxy_apps"));
    case AppRuleDirect: return engine::tr(QStringLiteral("network_acceleration_fix.rule_editor_page.direct_apps"));
    case AppRuleReject: return engine::tr(QStringLiteral("network_acceleration_fix.rule_editor_page.reject_apps"));
    default: return engine::tr(QStringLiteral("network_acceleration_fix.rule_editor_page.unknown_type"));
    }
}

QString AppRuleManager::validateAppName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("APP名称不能为空");
    if (trimmed.size() > 100)
        return QStringLiteral("APP名称过长");
    if (trimmed.contains(QLatin1Char(',')))
        return QStringLiteral("APP名称不能包含逗号");
    return QString();
}

QCoro::Task<QString> AppRuleManager::getProxyAppsString()
{
    const QString stored = Setting::tunProxyApps.get();
    co_return stored.size() >= 2 ? stored : QStringLiteral("FakeProxyApp.app");
}

QCoro::Task<QString> AppRuleManager::getRejectAppsString()
{
    const QString stored = Setting::tunRejectApps.get();
    co_return stored.size() >= 2 ? stored : QStringLiteral("FakeRejectApp.app");
}

QCoro::Task<QString> AppRuleManager::getDirectAppsString()
{
    const QString stored = Setting::tunDirectApps.get();
    if (!stored.isEmpty() && stored.trimmed().size() >= 8)
        co_return ownProcesses() + QLatin1Char(',') + stored;
    co_return ownProcesses();
}
