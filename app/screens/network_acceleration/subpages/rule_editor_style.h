#pragma once
// Look shared by the rule editor's tabs.
#include <QFont>
#include <QString>

class QFrame;
class QVBoxLayout;
class QWidget;

namespace RuleEditorStyle {

// The theme's error colour, or the alert colour without a theme.
QString errorColour();
QFont sized(QFont font, int points, bool bold);
// A tab's column: the global-mode warning on top, the content below.
QVBoxLayout *tabColumn(QWidget *tab, QWidget *warning);

} // namespace RuleEditorStyle
