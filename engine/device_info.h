#pragma once
// Device and package information plug-ins.
#include "engine/export.h"
#include <QString>
#include <optional>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class DeviceInfo {
public:
    static QString model();
    static QString osVersion();   // the kernel release, e.g. "6.1.0-18-amd64"
    // The machine's GUID: /etc/machine-id, else the DMI product UUID; empty when none.
    static QString systemGuid();
    // Tests replace the machine's answer (nullopt restores it; "" means none).
    static void setSystemGuidOverride(std::optional<QString> guid);
};

class PackageInfo {
public:
    static QString appName();      // "Quorvix"
    static QString version();      // e.g. "3.1.0"
    static QString buildNumber();  // e.g. "310"
    static void setVersionOverride(std::optional<QString> version);
};

// Standard folders plug-in.
class StandardFolders {
public:
    // $XDG_DATA_HOME/Quorvix, created with mode 0700.
    static QString applicationSupportDirectory();
    static QString temporaryDirectory();
};

} // namespace engine

QUORVIX_ENGINE_API_END
