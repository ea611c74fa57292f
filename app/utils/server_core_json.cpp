#include "utils/server_core_json.h"

#include "utils/json_variant.h"
#include "utils/server_core_manage.h"

CoreJson::json CoreJson::fromRecord(const ServerRecord &record)
{
    json out = json::object();
    for (const QString &key : ServerCoreManager::recordKeyOrder(record))
        out[key.toStdString()] = JsonVariant::fromVariant(record.value(key));
    return out;
}
