#pragma once
// Stand-ins for the outside services the app calls besides the account backend,
// answered on the local backend's own port so that one loopback program serves a
// whole local run: exit-address echoes and geo-IP lookups (in each service's reply
// shape, with made-up addresses and places: the exit's for a request through the
// helper stand-in's proxies, the machine's own line's for one made directly), DNS
// over HTTPS (every name is loopback), the server-domain probe, both location pools, the help documents,
// the downloads, the speed test's file and a small web site. Nothing here reaches
// or imitates anything beyond loopback.
#include "engine/http_server.h"

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace fakes {

class LocalServices {
public:
    // The made-up exit address (Frankfurt), given to a request through the proxy,
    // and the machine's own (Amsterdam), given to a direct one.
    static constexpr const char *kExitAddress = "203.0.113.45";
    static constexpr const char *kDirectAddress = "198.51.100.23";
    // Where a request through the helper stand-in's proxies comes from: it leaves
    // for a loopback destination from this address, as traffic through a real
    // server leaves from the server (helper/proxy_server.cpp).
    static constexpr const char *kProxiedFrom = "127.0.0.2";
    static constexpr qint64 kSpeedFileSize = 16 * 1024 * 1024;

    // The answer for a path these services own; nothing for any other path.
    static std::optional<engine::HttpResponse> respond(const engine::HttpRequest &request);
    // The app's endpoint names and their addresses under base ("http://127.0.0.1:<port>"),
    // the account backend's and the remote configuration's included.
    static QList<QPair<QString, QString>> endpoints(const QString &base);
    // The speed test's file: a fixed pattern, so a copy that lost or moved bytes differs.
    static QByteArray speedFile();
};

} // namespace fakes
