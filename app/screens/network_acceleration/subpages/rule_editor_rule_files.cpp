#include "screens/network_acceleration/subpages/rule_editor_rule_files.h"

#include "utils/server_core_manage.h"

#include <QUrl>

#include <algorithm>

namespace RuleFiles {

namespace {
const QString kEnabledSeparator = QStringLiteral("#*#");
} // namespace

QString typedRuleName(const QString &typed) { return ServerCoreManager::ruleNameOf(typed.trimmed()).trimmed(); }

bool isAcceptableName(const QString &name)
{
    // The enabled set joins names with "#*#": a name holding it would come back as two.
    return !name.isEmpty() && ServerCoreManager::isSafeRuleName(name) && !name.contains(kEnabledSeparator);
}

QStringList parseEnabledSet(const QString &stored)
{
    QStringList set;
    for (const QString &piece : stored.split(kEnabledSeparator))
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

void renameEnabled(EnabledMap &map, const QString &from, const QString &to)
{
    const bool on = isEnabled(map, from);
    map.erase(std::remove_if(map.begin(), map.end(), [&](const auto &entry) { return entry.first == to; }), map.end());
    for (auto &entry : map) {
        if (entry.first == from) {
            entry.first = to;
            return;
        }
    }
    map.append({to, on});
}

QString joinEnabled(const EnabledMap &map)
{
    QStringList on;
    for (const auto &entry : map)
        if (entry.second)
            on.append(entry.first);
    return on.join(kEnabledSeparator);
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
