#include "engine/asset_bundle.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>

#include <future>
#include <mutex>

namespace engine {

namespace {

QImage readImage(const QString &key)
{
    const QString path = AssetBundle::resourcePath(key);
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// Images decoded ahead, by resource path, until their first pixmap() takes them.
std::mutex g_preloadedMutex;
QHash<QString, std::shared_future<QImage>> g_preloaded;

std::optional<std::shared_future<QImage>> takePreloaded(const QString &path)
{
    std::lock_guard lock(g_preloadedMutex);
    const auto it = g_preloaded.find(path);
    if (it == g_preloaded.end())
        return std::nullopt;
    std::shared_future<QImage> image = *it;
    g_preloaded.erase(it);
    return image;
}

} // namespace

QString AssetBundle::resourcePath(const QString &key)
{
    QString k = key;
    if (k.startsWith(QLatin1String(":/")))
        return k;
    if (!k.startsWith(QLatin1String("assets/")))
        k.prepend(QLatin1String("assets/"));
    return QStringLiteral(":/") + k;
}

std::optional<QByteArray> AssetBundle::load(const QString &key)
{
    QFile file(resourcePath(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QString> AssetBundle::loadString(const QString &key)
{
    const auto bytes = load(key);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

QPixmap AssetBundle::pixmap(const QString &key)
{
    if (const auto preloaded = takePreloaded(resourcePath(key)))
        return QPixmap::fromImage(preloaded->get());
    return QPixmap::fromImage(readImage(key));
}

void AssetBundle::preload(const QString &key)
{
    std::promise<QImage> decoded;
    {
        std::lock_guard lock(g_preloadedMutex);
        const QString path = resourcePath(key);
        if (g_preloaded.contains(path))
            return;
        g_preloaded.insert(path, decoded.get_future().share());
    }
    decoded.set_value(readImage(key));
}

bool AssetBundle::exists(const QString &key) { return QFile::exists(resourcePath(key)); }

} // namespace engine
