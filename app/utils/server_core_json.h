#pragma once
// Ordered JSON for the helper's files (key order and number kinds kept).
#include "utils/server_record.h"

#include <QVariant>
#include <nlohmann/json.hpp>

namespace CoreJson {

using json = nlohmann::ordered_json;

// The record's keys in its kind's order ("domain" last).
json fromRecord(const ServerRecord &record);
inline json str(const QString &text) { return json(text.toStdString()); }
inline QString dump(const json &doc) { return QString::fromStdString(doc.dump()); }

} // namespace CoreJson
