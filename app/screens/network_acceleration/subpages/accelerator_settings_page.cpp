#include "screens/network_acceleration/subpages/accelerator_settings_page.h"

AcceleratorSettingsPage::AcceleratorSettingsPage(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("AcceleratorSettingsPage")); }
