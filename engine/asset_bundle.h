#pragma once
// The app's assets, compiled into Qt resources under ":/assets/".
#include <QByteArray>
#include <QString>
#include <optional>

namespace engine {

class AssetBundle {
public:
    // key: "assets/locales/en_US.json"; nullopt when the asset does not exist.
    static std::optional<QByteArray> load(const QString &key);
    static std::optional<QString> loadString(const QString &key);
    static bool exists(const QString &key);
    static QString resourcePath(const QString &key); // ":/assets/locales/en_US.json"
};

} // namespace engine
