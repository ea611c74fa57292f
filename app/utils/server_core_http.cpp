// The local HTTP agent: its action file "Default.acl", its configuration
// "http_<port>.conf" and the rule database unpacked from "defdb.zip".
#include "utils/server_core_manage.h"
#include "utils/server_core_files.h"

#include "engine/asset_bundle.h"
#include "utils/common_util.h"
#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

const char *const kRuleSuffix = ".txt";
const QString kForwardRule = QStringLiteral("{+forward-rule}");
const QString kDefdbAsset = QStringLiteral("assets/res/defdb.zip");
const QStringList kDefdbFiles = {QStringLiteral("geoip.dat"), QStringLiteral("sr_direct_list.module"),
                                 QStringLiteral("sr_proxy_list.module"), QStringLiteral("sr_reject_list.module")};

// IP-echo sites the exit-address checks use, and the speed-test file host: always through the proxy.
const char *const kSeedRules = "DOMAIN-SUFFIX,ipinfo.io,PROXY\n"
                               "DOMAIN-SUFFIX,ifconfig.me,PROXY\n"
                               "DOMAIN-SUFFIX,myip.ipip.net,DIRECT\n";
const char *const kFinalProxiedDomains[] = {"ipinfo.io", "ip-api.com", "speed.quorvix.net", "ifconfig.me"};

// An agent file that cannot be written is reported, and the start goes on without it.
void writeLogged(const QString &path, const QByteArray &bytes)
{
    try {
        CoreFiles::writeAtomic(path, bytes, 0644);
    } catch (const std::exception &e) {
        qCWarning(lcCore).noquote() << e.what();
    }
}

QCoro::Task<> writeQuietly(QString path, QString text)
{
    auto write = [path, bytes = text.toUtf8()] { writeLogged(path, bytes); };
    co_await CoreFiles::aside(std::move(write));
}

// A value from the preferences (which the remote configuration can set) is one line
// of an agent file: a line break would add lines of its own.
const QString &oneLine(const QString &name, const QString &value)
{
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        throw std::runtime_error(QStringLiteral("Refused a line break in the agent setting \"%1\"").arg(name).toStdString());
    return value;
}

QString settingLine(const QString &name, const QString &value) { return name + QLatin1Char(' ') + oneLine(name, value) + QLatin1Char('\n'); }

// "rules" under the data folder, created with its parents; the empty text when it cannot be.
QString rulesFolderUnder(const QString &data)
{
    const QString dir = data + QStringLiteral("/rules");
    if (!QDir().mkpath(dir))
        return QString();
    return dir;
}

// The text of one enabled rule set; a name that would leave the rules folder gives a line break only.
QString ruleSetText(const QString &rulesDir, const QString &name)
{
    // An empty part of the enabled set names no file: not the one named only ".txt",
    // which the rule editor does not list.
    if (name.isEmpty())
        return QStringLiteral("\n");
    if (!ServerCoreManager::isSafeRuleName(name)) {
        qCWarning(lcCore).noquote() << "Skipped a rule set whose name leaves the rules folder:" << name;
        return QStringLiteral("\n");
    }
    return ServerCoreManager::getUserActionFromFile(ServerCoreManager::ruleFilePath(rulesDir, name));
}

// The rule database's files are in place, or unpacked from the asset now: the empty
// text, or the reason they are not. Reads and writes megabytes: for a worker thread.
QString ensureRuleDatabase(const QString &data)
{
    bool all = true;
    for (const QString &name : kDefdbFiles)
        all = all && QFileInfo::exists(data + QStringLiteral("/defdb/") + name);
    if (all) {
        qCDebug(lcCore).noquote() << "Files already exist";
        return QString();
    }
    const std::optional<QByteArray> archive = engine::AssetBundle::load(kDefdbAsset);
    if (!archive)
        return QStringLiteral("the asset ") + kDefdbAsset + QStringLiteral(" is missing");
    if (!QDir().mkpath(data))
        return QStringLiteral("cannot create ") + data;
    qCDebug(lcCore).noquote() << "Extracting defdb.zip...";
    try {
        CoreFiles::unzipInto(*archive, data);
        return QString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

QByteArray ServerCoreManager::seedRulesText() { return QByteArray(kSeedRules); }

QString ServerCoreManager::prepareRulesFolder() { return rulesFolderUnder(CoreFiles::dataDir()); }

bool ServerCoreManager::seedRulesWhenEmpty(const QString &dir)
{
    if (!QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
        return true;
    try {
        CoreFiles::writeAtomic(QDir(dir).filePath(QStringLiteral("Customized.txt")), seedRulesText(), 0644);
        return true;
    } catch (const std::exception &e) {
        qCWarning(lcCore).noquote() << "Cannot write the sample rule file:" << e.what();
        return false;
    }
}

QString ServerCoreManager::ruleNameOf(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(kRuleSuffix), Qt::CaseInsensitive))
        return fileName.chopped(int(qstrlen(kRuleSuffix)));
    return fileName;
}

QStringList ServerCoreManager::listRuleNames(const QString &dir)
{
    QStringList names;
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries)
        // A file named only ".txt" names no rule.
        if (entry.fileName().endsWith(QLatin1String(kRuleSuffix), Qt::CaseInsensitive) && !ruleNameOf(entry.fileName()).isEmpty())
            names.append(ruleNameOf(entry.fileName()));
    return names;
}

QString ServerCoreManager::ruleFilePath(const QString &dir, const QString &name)
{
    const QString exact = dir + QLatin1Char('/') + name + QLatin1String(kRuleSuffix);
    if (QFileInfo::exists(exact))
        return exact;
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries)
        if (entry.fileName().endsWith(QLatin1String(kRuleSuffix), Qt::CaseInsensitive) && ruleNameOf(entry.fileName()) == name)
            return entry.filePath();
    return exact;
}

bool ServerCoreManager::isSafeRuleName(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String(".."))
        && !name.contains(QChar(0));
}

QString ServerCoreManager::getFinalRule()
{
    QString text = QStringLiteral("\n");
    for (const char *domain : kFinalProxiedDomains)
        text += QStringLiteral("DOMAIN-SUFFIX,") + QLatin1String(domain) + QStringLiteral(",PROXY\n");
    text += QLatin1Char('\n');
    text += Setting::ruleProxyFinal.get() ? QStringLiteral("DOMAIN-SUFFIX,*,PROXY\n")
                                                                               : QStringLiteral("DOMAIN-SUFFIX,*,DIRECT\n");
    return text;
}

QString ServerCoreManager::buildGlobalAction()
{
    QStringList lines{kForwardRule};
    auto direct = [&](const QString &type, const QString &pattern) { lines.append(type + QLatin1Char(',') + pattern + QStringLiteral(",DIRECT")); };
    direct(QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("127.*.*.*"));
    direct(QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("10.*.*.*"));
    for (int n = 16; n <= 31; ++n)
        direct(QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("172.%1.*.*").arg(n));
    direct(QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("192.168.*.*"));
    for (const char *cidr : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "10.0.0.0/7", "172.16.0.0/14", "192.168.0.0/21"})
        direct(QStringLiteral("IP-CIDR"), QLatin1String(cidr));
    const QString sdkDomain = Setting::sdkDomain.get();
    direct(QStringLiteral("DOMAIN-SUFFIX"), oneLine(QStringLiteral("defSDKDomain"), sdkDomain));
    lines.append(QStringLiteral("DOMAIN-SUFFIX,*,PROXY"));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ServerCoreManager::getUserActionFromFile(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("\n");
    return QString::fromUtf8(file.readAll());
}

QString ServerCoreManager::getUserActionFromFileName(const QString &name)
{
    return ruleSetText(CoreFiles::dataDir() + QStringLiteral("/rules"), name);
}

QCoro::Task<QString> ServerCoreManager::buildUserActionToFile()
{
    const QString data = CoreFiles::dataDir();
    const QString path = data + QStringLiteral("/Default.acl");
    if (Setting::globalMode.get()) {
        co_await writeQuietly(path, buildGlobalAction());
        co_return path;
    }

    const QStringList names = Setting::enabledRules.get().split(QStringLiteral("#*#"));
    // Rule files of several MB are ordinary, and the sample is flushed: the folder,
    // the reading and the writing all happen off the UI thread.
    auto collect = [data, path, names, finalRule = getFinalRule()] {
        const QString rules = rulesFolderUnder(data);
        if (rules.isEmpty())
            throw std::runtime_error("Cannot create the rules folder");
        if (!seedRulesWhenEmpty(rules))
            throw std::runtime_error("Cannot write the sample rule file");
        QString collected;
        for (const QString &name : names)
            collected += ruleSetText(rules, name.trimmed()) + QLatin1Char('\n');
        if (!collected.startsWith(kForwardRule))
            collected.prepend(kForwardRule + QLatin1Char('\n'));
        collected += finalRule;
        writeLogged(path, collected.toUtf8());
    };
    co_await CoreFiles::aside(std::move(collect));
    co_return path;
}

QCoro::Task<QString> ServerCoreManager::unpackRuleDatabase(QByteArray archive, QString destDir)
{
    // Thousands of entries, each written and flushed: seconds of work. The
    // failure comes back as a text: g++ 12 mishandles a co_await inside a try.
    auto unpack = [archive = std::move(archive), destDir = std::move(destDir)]() -> QString {
        try {
            CoreFiles::unzipInto(archive, destDir);
            return QString();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    };
    co_return co_await CoreFiles::aside(std::move(unpack));
}

QCoro::Task<QString> ServerCoreManager::checkHttpRuleDataAndUnzip()
{
    // A few MB read from the assets and thousands of flushed files: off the UI thread.
    const QString data = CoreFiles::dataDir();
    auto ensure = [data] { return ensureRuleDatabase(data); };
    const QString error = co_await CoreFiles::aside(std::move(ensure));
    if (error.isEmpty())
        co_return data + QStringLiteral("/defdb/geoip.dat");
    qCWarning(lcCore).noquote() << "Error: " + error;
    co_return QString();
}

QCoro::Task<QString> ServerCoreManager::buildAllHttpConfig()
{
    const QString listenHost = Setting::listenHost.get();
    const qint64 httpPort = Setting::httpPort.get();
    const bool global = Setting::globalMode.get();
    const QString actionFile = co_await buildUserActionToFile();

    const QString templates = QDir(CommonUtil::getResourcePathDir()).filePath(QStringLiteral("LocalAgent.bundle")) + QLatin1Char('/') +
                              (isChineseUser() ? QStringLiteral("templatecn") : QStringLiteral("template"));
    const QString data = CoreFiles::dataDir();
    const QString mmdb = co_await checkHttpRuleDataAndUnzip();
    qCDebug(lcCore).noquote() << "rule database:" << mmdb;
    const QString temp = CommonUtil::getTempFilePathDir();
    const bool useDefault = Setting::ruleDefault.get();
    const bool blockAds = Setting::ruleBlockAds.get();
    const bool directCn = Setting::ruleDirectCn.get();

    QString text = QStringLiteral("buffer-limit 524288\n"
                                  "keep-alive-timeout 600\n"
                                  "enable-proxy-authentication-forwarding 0\n"
                                  "tolerate-pipelining 1\n"
                                  "enforce-blocks 0\n"
                                  "split-large-forms 0\n");
    text += settingLine(QStringLiteral("listen-address"), listenHost + QLatin1Char(':') + QString::number(httpPort));
    text += QStringLiteral("allow-cgi-request-crunching 0\n"
                           "enable-edit-actions 0\n"
                           "enable-remote-toggle 0\n"
                           "debug 0\n"
                           "log-messages 0\n"
                           "accept-intercepted-requests 0\n"
                           "enable-remote-http-toggle 0\n"
                           "socket-timeout 1200\n"
                           "toggle 1\n");
    text += global ? QStringLiteral("global-mode 1\n") : QStringLiteral("global-mode 0\n");
    text += settingLine(QStringLiteral("confdir"), data);
    text += settingLine(QStringLiteral("templdir"), templates);
    text += settingLine(QStringLiteral("mmdbpath"), mmdb);
    text += settingLine(QStringLiteral("logdir"), temp);
    const QString modules = data + QStringLiteral("/defdb/");
    if (!global && useDefault)
        text += settingLine(QStringLiteral("actionsfile"), modules + QStringLiteral("sr_proxy_list.module"));
    if (blockAds)
        text += settingLine(QStringLiteral("actionsfile"), modules + QStringLiteral("sr_reject_list.module"));
    if (!global && directCn)
        text += settingLine(QStringLiteral("actionsfile"), modules + QStringLiteral("sr_direct_list.module"));
    text += settingLine(QStringLiteral("actionsfile"), actionFile);

    const QString path = data + QStringLiteral("/http_") + QString::number(httpPort) + QStringLiteral(".conf");
    co_await writeQuietly(path, text);
    co_return path;
}
