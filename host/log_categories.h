#pragma once
// The host's logging categories (see CONTRIBUTING.md for switching one on or off).
// The sharing library has its own, in host/share/share_log.h.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcHost)         // quorvix.host: the program's own start and end
Q_DECLARE_LOGGING_CATEGORY(lcHostInstance) // quorvix.host.instance: one running copy per profile
Q_DECLARE_LOGGING_CATEGORY(lcHostProxy)    // quorvix.host.proxy: the proxy channel and the system proxy
Q_DECLARE_LOGGING_CATEGORY(lcHostHelper)   // quorvix.host.helper: the helper tool's processes
Q_DECLARE_LOGGING_CATEGORY(lcHostSettings) // quorvix.host.settings: the host's settings file
Q_DECLARE_LOGGING_CATEGORY(lcShare)        // quorvix.share: loading the sharing library
