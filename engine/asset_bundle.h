#pragma once
// The app's assets, compiled into Qt resources under ":/assets/".
#include "engine/export.h"
#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <optional>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class AssetBundle {
public:
    // key: "assets/locales/en_US.json"; nullopt when the asset does not exist.
    static std::optional<QByteArray> load(const QString &key);
    static std::optional<QString> loadString(const QString &key);
    static bool exists(const QString &key);
    // An image asset, decoded by the reader its file name names; a null pixmap when
    // it is missing or unreadable. (Letting Qt guess asks every image plug-in,
    // which loads all of them: milliseconds at start-up for one PNG.)
    static QPixmap pixmap(const QString &key);
    static QString resourcePath(const QString &key); // ":/assets/locales/en_US.json"
};

} // namespace engine

QUORVIX_ENGINE_API_END
