#include "screens/network_acceleration/subpages/app_download_page.h"

AppDownloadPage::AppDownloadPage(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("AppDownloadPage")); }
