#include "utils/json_store_file.h"

#include "engine/outside_json.h"
#include "engine/whole_file.h"
#include "utils/log_categories.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace JsonStoreFile {

ReadResult read(const QString &path)
{
    ReadResult result;
    QFile file(path);
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.state = ReadState::Unreadable;
        result.error = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty()) {
        result.state = ReadState::Empty;
        return result;
    }
    // Other programs can write these files: they pass the gate of outside JSON.
    std::optional<nlohmann::ordered_json> parsed = engine::parseOutsideJson(QByteArrayView(bytes));
    if (!parsed) {
        result.state = ReadState::Unreadable;
        result.error = QStringLiteral("not JSON, or nested deeper than %1 levels").arg(engine::kOutsideJsonDepth);
        return result;
    }
    result.value = std::move(*parsed);
    result.state = ReadState::Ok;
    return result;
}

void writeAtomically(const QString &path, const nlohmann::ordered_json &value)
{
    writeTextAtomically(path, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void writeTextAtomically(const QString &path, const std::string &text)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create folder " + folder.toStdString());
    const QString error = engine::writeWholeFile(path, QByteArrayView(text.data(), qsizetype(text.size())));
    if (!error.isEmpty())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + error.toStdString());
}

bool isObjectArray(const nlohmann::ordered_json &value)
{
    if (!value.is_array())
        return false;
    for (const auto &item : value)
        if (!item.is_object())
            return false;
    return true;
}

void writeObjectArray(const QString &path, const nlohmann::ordered_json &array, const QLoggingCategory &log)
{
    const ReadResult current = read(path);
    if (current.state == ReadState::Unreadable || (current.state == ReadState::Ok && !isObjectArray(current.value))) {
        const QString kept = setAside(path);
        qCWarning(log).noquote() << "unusable file kept as" << kept;
    }
    writeAtomically(path, array);
}

QString setAside(const QString &path)
{
    const QString target = path + QStringLiteral(".bad-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (!QFile::rename(path, target))
        throw std::runtime_error("cannot move aside unreadable file " + path.toStdString());
    return target;
}

} // namespace JsonStoreFile
