#pragma once
// The engine's logging categories (see CONTRIBUTING.md for switching one on or off).
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcEngineHttp)    // quorvix.engine.http: the loopback HTTP server
Q_DECLARE_LOGGING_CATEGORY(lcEngineView)    // quorvix.engine.view: loading the app library
Q_DECLARE_LOGGING_CATEGORY(lcEngineDesktop) // quorvix.engine.desktop: tray, notifications, opening links
