#pragma once
// The one way a file is replaced: written beside its old self and put in place
// only when every byte reached the disk. QSaveFile alone does not do it: commit()
// after a write that failed (a full disk) can still put a short file in place.
#include "engine/export.h"
#include <QByteArrayView>
#include <QFileDevice>
#include <QString>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

// Puts `bytes` under `path` whole, or leaves the old file as it was. Answers the
// error text, empty on success. Permissions other than the default are set before
// the file is in place, so it is never readable by others for a moment.
QString writeWholeFile(const QString &path, QByteArrayView bytes, QFileDevice::Permissions permissions = {});

} // namespace engine

QUORVIX_ENGINE_API_END
