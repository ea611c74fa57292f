#include "engine/asset_bundle.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace engine {

namespace {

QImage readImage(const QString &key)
{
    const QString path = AssetBundle::resourcePath(key);
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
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
    return QPixmap::fromImage(readImage(key));
}

bool AssetBundle::exists(const QString &key) { return QFile::exists(resourcePath(key)); }

} // namespace engine
