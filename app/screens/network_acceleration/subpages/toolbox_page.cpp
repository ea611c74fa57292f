#include "screens/network_acceleration/subpages/toolbox_page.h"

ToolboxPage::ToolboxPage(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("ToolboxPage")); }
