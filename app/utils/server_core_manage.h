#pragma once
// The server catalogue, the lookup of the selected server and its host name, the
// user number, and the writers of the helper tool's configuration files. A class
// of static operations with no state of its own: every call reads the preferences
// again. Operations that can fail in a way the caller must see raise
// std::runtime_error (a zero host count, an empty catalogue, an unwritable file).
#include "utils/server_record.h"
#include "utils/settings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>

#include <QCoro/QCoroTask>

class ServerCoreManager {
public:
    // ---- server tables
    static QCoro::Task<ServerList> getAllServersList();
    static QCoro::Task<ServerList> getResidentialServers(Setting::Value<QString> tableSetting);
    static QCoro::Task<ServerList> getOnlyIPV6Servers();
    static QCoro::Task<ServerList> getMobileServers();
    static QCoro::Task<ServerList> getStaticResidentialServers();
    static QCoro::Task<ServerList> getDynamicResidentialServers();
    static QCoro::Task<ServerList> getSorvikServers();

    // The built-in tables (used while their preference is absent).
    static QString defaultStandardTable();
    static QString defaultIpv6OnlyTable();
    static QString defaultStaticResidentialTable();
    static QString defaultDynamicResidentialTable();

    // The kind's key order of a record (for the proxy configuration file):
    // the kind's fixed keys present in the record, then any others, "domain" last.
    static QStringList recordKeyOrder(const ServerRecord &record);

    // ---- lookup, domains, user number
    static QCoro::Task<ServerRecord> getCurrentServer();
    static QCoro::Task<ServerRecord> getServerById(QString id);
    // As getCurrentServer, an empty record (the failure printed) when it fails.
    static QCoro::Task<ServerRecord> getCurrentServerConfig();
    // Raises std::runtime_error when the count's integer value is 0.
    static QCoro::Task<QString> getServerDomain(QString suf, QString count);
    static QCoro::Task<QString> getServerDomainWithSrv(ServerRecord server);
    static QCoro::Task<qint64> getUserIntId();
    static QCoro::Task<QString> getServerMainDomain();
    static QCoro::Task<QString> getInitServerMainDomain();
    static QCoro::Task<void> setServerMainDomain(QString domain);
    static QCoro::Task<OrderedTextMap> getServerHostList();
    static QCoro::Task<OrderedTextMap> getAuthAPIHostList();

    // A stable 64-bit FNV-1a of the UTF-8 text, its absolute value (same on every run and machine).
    static qint64 stableUserHash(const QString &userId);
    // "app_language" (default "en_US") contains "zh_".
    static bool isChineseUser();

    // ---- helper configuration files of one start
    // Writes every file in order and answers the path of "start_cfg.json".
    static QCoro::Task<QString> buildZintranConfig();
    // "http://127.0.0.1:<valid_port>"; the request is not read.
    static QCoro::Task<QString> buildPacFile(ServerRecord request);
    // The signed-in user's id when it has at least 4 characters, else the device id.
    // Raises std::runtime_error while the account service is not initialised.
    static QString getCipherPassword();

    // Local agent ("http_<port>.conf") and its action file "Default.acl".
    static QCoro::Task<QString> buildAllHttpConfig();
    static QCoro::Task<QString> buildUserActionToFile();
    static QString getFinalRule();
    // The sample rule file "Customized.txt" written into an empty rules folder.
    static QByteArray seedRulesText();
    // The website rule files, shared by the rule editor and the action file: the data
    // folder's "rules" (created with its parents; the empty text when it cannot be), the
    // sample written when it holds no file at all (false when that write fails), the
    // rule names of its ".txt" files in name order, and a name's file.
    static QString prepareRulesFolder();
    static bool seedRulesWhenEmpty(const QString &dir);
    static QStringList listRuleNames(const QString &dir);
    // A file name without its final ".txt" in any letter case.
    static QString ruleNameOf(const QString &fileName);
    // The name's file; an existing one whose suffix differs in case ("X.TXT") is found too.
    static QString ruleFilePath(const QString &dir, const QString &name);
    // A rule name becomes a file name under "rules"; it must not reach outside it.
    static bool isSafeRuleName(const QString &name);
    static QString buildGlobalAction();
    static QString getUserActionFromFileName(const QString &name);
    static QString getUserActionFromFile(const QString &path);
    // Unpacks "defdb.zip" into the data folder when a file of it is missing;
    // answers the path of "geoip.dat", or the empty text on failure.
    static QCoro::Task<QString> checkHttpRuleDataAndUnzip();
    // Unpacks a rule database archive under destDir off the UI thread; answers
    // the reason it failed, or the empty text.
    static QCoro::Task<QString> unpackRuleDatabase(QByteArray archive, QString destDir);

    // The local settings a start sends with the server (listen address, ports,
    // sharing), in the order the proxy configuration writes them.
    using Settings = QList<std::pair<QString, QVariant>>;
    static Settings localSettings();
    // "proxy_config_<socksPort>.json" (enciphered), or its "/tmp" fall-back.
    static QCoro::Task<QString> buildProxyConfig(QString httpCfgPath);
    // "tunconfig.json", or its "/tmp" fall-back.
    static QCoro::Task<QString> buildTunConfig();
    static QCoro::Task<QString> buildDesktopTunVPNConfig();
    // "a, b" -> "\"a\",\"b\"" (the body of a JSON string array).
    static QString _formatAppListToJSON(const QString &names);

    // ---- advanced rules and the first-run import
    // Both read and write on a worker thread: the file may hold megabytes.
    static QCoro::Task<QString> loadAdvancedRulesFromFile();
    static QCoro::Task<bool> saveAdvancedRulesToFile(QString text);
    // The advanced rules file's size in bytes; 0 when there is none.
    static qint64 advancedRulesFileBytes();
    static QCoro::Task<void> checkFirstRun();
};
