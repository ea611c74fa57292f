#pragma once
// The one shape of every list of settings: the app's, the host's own, and the
// preferences both of them read. A list is a macro of rows
//     X(Kind, name, "stored key", default)
// that QUORVIX_DECLARE_SETTING turns, in the namespace that expands the list,
// into `inline constexpr Kind name`. Each side's kinds take a tag that only that
// expansion passes, so a setting written beside its list does not build, and
// whatever else walks the list (the app's table of every setting) sees each one.
#include <QString>

namespace settinglist {

// Passed by QUORVIX_DECLARE_SETTING alone.
struct Row {
    explicit constexpr Row() = default;
};

// The stored key and the default a row gives: what every kind with a default holds.
template <typename Default>
class Declared {
public:
    constexpr Declared(Row, const char *key, Default defaultValue) : m_key(key), m_default(defaultValue) {}

    QString key() const { return QString::fromLatin1(m_key); }
    constexpr const char *keyName() const { return m_key; }
    constexpr const Default &declaredDefault() const { return m_default; }

private:
    const char *m_key;
    Default m_default;
};

} // namespace settinglist

#define QUORVIX_DECLARE_SETTING(Kind, name, ...) inline constexpr Kind name{::settinglist::Row{}, __VA_ARGS__};
