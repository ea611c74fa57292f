#include "utils/server_core_json.h"

#include "utils/server_core_manage.h"

CoreJson::json CoreJson::fromVariant(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        json out = json::array();
        for (const QVariant &item : value.toList())
            out.push_back(fromVariant(item));
        return out;
    }
    case QMetaType::QVariantMap: {
        json out = json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out[it.key().toStdString()] = fromVariant(it.value());
        return out;
    }
    default:
        return value.isNull() ? json(nullptr) : str(value.toString());
    }
}

CoreJson::json CoreJson::fromRecord(const ServerRecord &record)
{
    json out = json::object();
    for (const QString &key : ServerCoreManager::recordKeyOrder(record))
        out[key.toStdString()] = fromVariant(record.value(key));
    return out;
}
