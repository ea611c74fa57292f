#pragma once
// What the website rules tab adds to the rule files: typed names, the enabled set
// "kenablerules" and the generator's line. No widgets, so these are tested on their own.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace RuleFiles {

using EnabledMap = QList<QPair<QString, bool>>; // insertion-ordered

// A typed name as the rule it names: trimmed, without a final ".txt" in any letter case.
QString typedRuleName(const QString &typed);
// A typed name becomes a file name: it must be non-empty, stay inside the folder and
// hold no "#*#", the enabled set's separator.
bool isAcceptableName(const QString &name);

QStringList parseEnabledSet(const QString &stored);
// Sets every listed name from the stored set, keeping first positions, and drops unlisted ones.
void refreshEnabledMap(EnabledMap &map, const QStringList &names, const QStringList &enabledSet);
// A name missing from the map counts as enabled.
bool isEnabled(const EnabledMap &map, const QString &name);
void setEnabled(EnabledMap &map, const QString &name, bool enabled);
// A renamed file keeps its switch and its place under the new name.
void renameEnabled(EnabledMap &map, const QString &from, const QString &to);
QString joinEnabled(const EnabledMap &map);

// The generator's line: a full web address is cut to its host except for the type "URL".
QString generatorLine(const QString &type, const QString &value, const QString &action);
// The content with the line appended after a line feed (the line alone when the content is empty).
QString appendLine(const QString &content, const QString &line);

} // namespace RuleFiles
