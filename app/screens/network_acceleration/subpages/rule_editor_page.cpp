#include "screens/network_acceleration/subpages/rule_editor_page.h"

RuleEditorPage::RuleEditorPage(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("RuleEditorPage")); }
