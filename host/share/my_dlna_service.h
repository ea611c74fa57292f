#pragma once
// A UPnP MediaServer device on libupnp whose ContentDirectory lists one folder
// and whose web server hands out its files. libupnp runs once per process, so
// starting a service stops whichever other service holds it.
#include "host/share/dlna_gate.h"

#include <QString>
#include <memory>
#include <optional>

class MyDLNAService {
public:
    MyDLNAService();
    ~MyDLNAService();
    MyDLNAService(const MyDLNAService &) = delete;
    MyDLNAService &operator=(const MyDLNAService &) = delete;

    static constexpr const char *kDefaultDeviceName = "Some iDevice";

    // Made before start(): what one peer, and all together, may hold.
    void setLimits(const DlnaLimits &limits) { m_limits = limits; }

    // True when the UPnP host started and the device is announced; false when the
    // share path is not a folder, or the service was cancelled.
    bool start(const QString &sharePath, const QString &deviceName, int port, const QString &deviceId);
    // True when the UPnP host stopped without error (or was not running). Cuts
    // what peers have under way, streams included, rather than wait for them.
    bool stop();
    // From any thread, also while start() runs on another: once this returns the
    // service announces nothing, now or later.
    void cancel();
    // True while this service holds the UPnP kit and its device is announced.
    bool isRunning() const;
    QString getServerPath() const { return strSharePath.value_or(QString()); }

    // Where the device answers while it runs: "http://address:port".
    QString baseUrl() const;
    // The device description document as announced.
    QByteArray descriptionDocument() const;

    struct UpnpHost;

private:
    std::shared_ptr<UpnpHost> upnp; // also held by a stop that is ending the kit
    std::optional<QString> strSharePath;
    DlnaLimits m_limits;
    bool cancelled = false; // under the kit's lock
};
