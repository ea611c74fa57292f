#pragma once
// The one table of outside addresses (and the deployment values that go with
// them, such as the backend's anonymous key). Each has a built-in default that
// the environment (QUORVIX_ENDPOINT_<NAME>, upper-cased) or the file
// $XDG_CONFIG_HOME/Quorvix/endpoints.json ({"<name>": "<value>"}) overrides, so
// tests and local runs point every one of them at loopback. Where a preference
// of the same name exists, callers read the preference with this as its default.
#include <QString>
#include <QStringList>

namespace Endpoints {

// The value for a name of the table; an unknown name gives the empty text.
QString get(const QString &name);
// A list-valued entry: the value split at ",".
QStringList list(const QString &name);
// All names of the table.
QStringList names();

} // namespace Endpoints
