#pragma once
// The three lists of application process names (proxy, direct, reject) that the
// TUN router routes by. The rule editor owns one instance as its working copy;
// the router configuration reads the stored preferences through the static getters.
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

enum AppRuleType {
    AppRuleProxy = 0,
    AppRuleDirect = 1,
    AppRuleReject = 2,
};

class AppRuleManager {
public:
    QCoro::Task<void> loadAllApps();
    QCoro::Task<void> saveAllApps();

    QStringList getAppsByType(int type) const;
    QStringList proxyApps() const { return m_proxyApps; }
    QStringList directApps() const { return m_directApps; }
    QStringList rejectApps() const { return m_rejectApps; }

    bool addApp(int type, const QString &name);
    bool removeApp(int type, int index);

    QCoro::Task<void> restoreDefaultProxyApps();
    QCoro::Task<void> restoreDefaultDirectApps();
    QCoro::Task<void> restoreDefaultRejectApps();

    static QString getAppTypeName(int type);
    // The message to show, or a null text when the name is acceptable.
    static QString validateAppName(const QString &name);

    // For the TUN router: read from the preferences each time.
    static QCoro::Task<QString> getProxyAppsString();
    static QCoro::Task<QString> getRejectAppsString();
    static QCoro::Task<QString> getDirectAppsString();

    // Quorvix and its helper, which always go direct.
    static QString ownProcesses();
    static QString defaultProxyApps();
    static QString defaultDirectApps();
    static QStringList _parseAppList(const QString &text);

private:
    QStringList *listFor(int type);

    QStringList m_proxyApps;
    QStringList m_directApps;
    QStringList m_rejectApps;
};
