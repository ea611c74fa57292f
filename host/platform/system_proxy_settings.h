#pragma once
// Whether the desktop has a system proxy switched on, behind a small interface so
// tests can put a file in the desktop's place. On Linux: GNOME's proxy settings.
#include <QString>
#include <memory>

class SystemProxySettings {
public:
    virtual ~SystemProxySettings() = default;
    // How many proxy configurations are switched on (manual or automatic).
    virtual int enabledProxyCount() = 0;

    static SystemProxySettings &instance();
    // Replaces the settings in use (tests); null restores the desktop's.
    static void setInstance(std::unique_ptr<SystemProxySettings> settings);

protected:
    // GNOME's "org.gnome.system.proxy" "mode": "none", "manual" or "auto".
    static int countForMode(const QString &mode);
};

class GnomeSystemProxySettings : public SystemProxySettings {
public:
    int enabledProxyCount() override;
};
