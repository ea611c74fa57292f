#pragma once
// The helper's one logging category, in the same shape as the host's (see
// CONTRIBUTING.md). Its answers on standard output are not log lines.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcKestro) // quorvix.kestro
