#pragma once
// Paths that are fixed on macOS ("/Library/Application Support/...",
// "/tmp/kestro_ipc_pipe") keep their names here under a root that the
// environment variable QUORVIX_SYSTEM_ROOT moves (empty: the real root), so
// parallel tests never share a pipe, lock or installed tool.
#include "engine/export.h"
#include <QString>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

QString systemRoot();
// systemPath("/tmp/kestro_service.lock") → "<root>/tmp/kestro_service.lock"
QString systemPath(const QString &absolutePath);

} // namespace engine

QUORVIX_ENGINE_API_END
