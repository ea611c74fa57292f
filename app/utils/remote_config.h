#pragma once
// The remote configuration document read into the entries the preference store
// takes: an object accepted when "status" or "result" is the number 1, whose
// "configs" list gives one text value per "name".
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace RemoteConfig {

// Keys that choose a program or a local file, or bound what peers on the
// network may write to the user's disk. Only the user sets them: the remote
// configuration can set any other key, so it never writes these.
QStringList localOnlyKeys();

struct Reading {
    enum Outcome {
        Refused,   // not accepted, or no "configs": nothing to store
        Accepted,  // store `entries`
        Malformed, // store `entries` (those before the fault), then report `error`
    } outcome = Refused;
    QList<QPair<QString, QString>> entries; // in the document's order, local-only keys left out
    QString error;
};
Reading read(const nlohmann::json &document);

// The downloaded text as a document: an entry of "configs" (or any value as
// far in) nested too deep is left out with a line printed, and the entries
// beside it stay. None when the text is not JSON.
std::optional<nlohmann::json> parseDocument(std::string_view text);

} // namespace RemoteConfig
