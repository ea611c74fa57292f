#pragma once
// The app's logging categories, one per area. Every level is on by default, as
// in Qt's own default category; QT_LOGGING_RULES or a qtlogging.ini switches one
// off or on (see CONTRIBUTING.md).
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcProxy)      // quorvix.proxy: the proxy's lifecycle and its host calls
Q_DECLARE_LOGGING_CATEGORY(lcControl)    // quorvix.control: the local control interface
Q_DECLARE_LOGGING_CATEGORY(lcAccount)    // quorvix.account: sign-in, session, device record
Q_DECLARE_LOGGING_CATEGORY(lcConfig)     // quorvix.config: the remote configuration and notices
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)     // quorvix.update: update checks, downloads, installers
Q_DECLARE_LOGGING_CATEGORY(lcEvents)     // quorvix.events: usage events sent to the backend
Q_DECLARE_LOGGING_CATEGORY(lcTray)       // quorvix.tray: the tray icon and its menu
Q_DECLARE_LOGGING_CATEGORY(lcCore)       // quorvix.core: the proxy core's files, rules and databases
Q_DECLARE_LOGGING_CATEGORY(lcServers)    // quorvix.servers: server and location catalogues
Q_DECLARE_LOGGING_CATEGORY(lcSettings)   // quorvix.settings: the preference store, secrets, device id
Q_DECLARE_LOGGING_CATEGORY(lcNet)        // quorvix.net: address lookups and certificates
Q_DECLARE_LOGGING_CATEGORY(lcBrowser)    // quorvix.browser: the browser launch and outside links
Q_DECLARE_LOGGING_CATEGORY(lcUi)         // quorvix.ui: screens and dialogs
Q_DECLARE_LOGGING_CATEGORY(lcUiIcons)    // quorvix.ui.icons: the icon and flag fonts
Q_DECLARE_LOGGING_CATEGORY(lcI18n)       // quorvix.i18n: translations and country names
