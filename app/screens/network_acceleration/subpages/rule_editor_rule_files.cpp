#include "screens/network_acceleration/subpages/rule_editor_rule_files.h"

#include "utils/server_core_files.h"
#include "utils/server_core_manage.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace RuleFiles {

QString prepareRulesFolder()
{
    const QString dir = CoreFiles::dataDir() + QStringLiteral("/rules");
    if (!QDir().mkpath(dir))
        return QString();
    return dir;
}

bool seedWhenEmpty(const QString &dir)
{
    if (!QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
        return true;
    try {
        CoreFiles::writeAtomic(filePath(dir, QStringLiteral("Customized")), ServerCoreManager::seedRulesText(), 0644);
        return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[RuleEditor] Cannot write the sample rule file:" << e.what();
        return false;
    }
}

QStringList listRuleNames(const QString &dir)
{
    QStringList names;
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!entry.filePath().toLower().endsWith(QStringLiteral(".txt")))
            continue;
        names.append(entry.fileName().remove(QStringLiteral(".txt")));
    }
    return names;
}

QString filePath(const QString &dir, const QString &name) { return dir + QLatin1Char('/') + name + QStringLiteral(".txt"); }

bool isAcceptableName(const QString &name)
{
    const QString trimmed = name.trimmed();
    return !trimmed.isEmpty() && !trimmed.contains(QLatin1Char('/')) && !trimmed.contains(QLatin1Char('\\'))
        && !trimmed.contains(QStringLiteral("..")) && !trimmed.contains(QChar(0));
}

QStringList parseEnabledSet(const QString &stored)
{
    QStringList set;
    for (const QString &piece : stored.split(QStringLiteral("#*#")))
        set.append(piece.trimmed());
    return set;
}

void refreshEnabledMap(EnabledMap &map, const QStringList &names, const QStringList &enabledSet)
{
    for (const QString &name : names)
        setEnabled(map, name, enabledSet.contains(name));
    map.erase(std::remove_if(map.begin(), map.end(), [&](const auto &entry) { return !names.contains(entry.first); }),
              map.end());
}

bool isEnabled(const EnabledMap &map, const QString &name)
{
    for (const auto &entry : map)
        if (entry.first == name)
            return entry.second;
    return true;
}

void setEnabled(EnabledMap &map, const QString &name, bool enabled)
{
    for (auto &entry : map) {
        if (entry.first == name) {
            entry.second = enabled;
            return;
        }
    }
    map.append({name, enabled});
}

QString joinEnabled(const EnabledMap &map)
{
    QStringList on;
    for (const auto &entry : map)
        if (entry.second)
            on.append(entry.first);
    return on.join(QStringLiteral("#*#"));
}

QString generatorLine(const QString &type, const QString &value, const QString &action)
{
    QString v = value.trimmed();
    if (type != QStringLiteral("URL") && (v.startsWith(QStringLiteral("http://")) || v.startsWith(QStringLiteral("https://")))) {
        const QUrl url(v, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty())
            v = url.host();
    }
    return type + QLatin1Char(',') + v + QLatin1Char(',') + action;
}

QString appendLine(const QString &content, const QString &line)
{
    return content.isEmpty() ? line : content + QLatin1Char('\n') + line;
}

} // namespace RuleFiles
