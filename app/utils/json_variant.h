#pragma once
// Ordered JSON and Qt values, both ways, keeping number kinds: an integer stays
// an integer, and an unsigned one unsigned.
#include <QVariant>

#include <nlohmann/json.hpp>

namespace JsonVariant {

QVariant toVariant(const nlohmann::ordered_json &value);
nlohmann::ordered_json fromVariant(const QVariant &value);

} // namespace JsonVariant
