#pragma once
// Small JSON files the app keeps whole (the user's server entries): read with
// their key order, written atomically, and set aside instead of overwritten when
// they cannot be read, so that a damaged file is never lost to the next save.
#include <QString>

#include <nlohmann/json.hpp>

class QLoggingCategory;

namespace JsonStoreFile {

enum class ReadState { Missing, Empty, Unreadable, Ok };

struct ReadResult {
    ReadState state = ReadState::Missing;
    nlohmann::ordered_json value;
    QString error;
};

ReadResult read(const QString &path);

// Compact, UTF-8, non-ASCII unescaped; replaces the file only once fully written.
// Raises std::runtime_error when the folder cannot be made or the file not written.
void writeAtomically(const QString &path, const nlohmann::ordered_json &value);
// The same for a text already made.
void writeTextAtomically(const QString &path, const std::string &text);

// As writeAtomically, for a file that holds an array of objects: a present file
// whose content is anything else is set aside first (and a line logged in log).
void writeObjectArray(const QString &path, const nlohmann::ordered_json &array, const QLoggingCategory &log);

bool isObjectArray(const nlohmann::ordered_json &value);

// Renames a file that holds something unusable to "<name>.bad-<epoch ms>"; answers the new path.
QString setAside(const QString &path);

} // namespace JsonStoreFile
