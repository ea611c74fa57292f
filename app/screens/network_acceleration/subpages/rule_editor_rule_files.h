#pragma once
// The website rule files under the data folder's "rules": naming, listing, the
// sample file and the enabled set "kenablerules". No widgets, so the rules of
// the folder are tested on their own.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace RuleFiles {

using EnabledMap = QList<QPair<QString, bool>>; // insertion-ordered

// The data folder's "rules", created with its parents; the empty text when it cannot be.
QString prepareRulesFolder();
// Writes "Customized.txt" when the folder holds no file at all; false when that write fails.
bool seedWhenEmpty(const QString &dir);
// The rule names of the folder's ".txt" files, in name order.
QStringList listRuleNames(const QString &dir);
QString filePath(const QString &dir, const QString &name);

// A typed name becomes a file name: it must be non-empty and stay inside the folder.
bool isAcceptableName(const QString &name);

QStringList parseEnabledSet(const QString &stored);
// Sets every listed name from the stored set, keeping first positions, and drops unlisted ones.
void refreshEnabledMap(EnabledMap &map, const QStringList &names, const QStringList &enabledSet);
// A name missing from the map counts as enabled.
bool isEnabled(const EnabledMap &map, const QString &name);
void setEnabled(EnabledMap &map, const QString &name, bool enabled);
QString joinEnabled(const EnabledMap &map);

// The generator's line: a full web address is cut to its host except for the type "URL".
QString generatorLine(const QString &type, const QString &value, const QString &action);
// The content with the line appended after a line feed (the line alone when the content is empty).
QString appendLine(const QString &content, const QString &line);

} // namespace RuleFiles
