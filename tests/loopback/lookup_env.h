#pragma once
// Points every lookup service of IpUtil at loopback: by default a port where
// nothing listens, so no test reaches another address even when a list is longer
// than the fakes a test starts.
#include "utils/appsetting.h"

#include <QString>
#include <QStringList>
#include <QTcpServer>

namespace loopbacktest {

inline QString deadUrl()
{
    // A port that was free a moment ago and is closed now: connections are refused.
    static const QString url = [] {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        return QStringLiteral("http://127.0.0.1:%1/dead").arg(s.serverPort());
    }();
    return url;
}

inline const QStringList &lookupKeys()
{
    static const QStringList keys = {"ipEchoUrl1", "ipEchoUrl2", "ipEchoUrl3", "ipEchoUrl4", "ipEchoUrl5",
                                     "geoIpUrl1",  "geoIpUrl2",  "geoIpUrl3",  "getipurldefault", "getipurlsimple"};
    return keys;
}

inline void isolateLookups()
{
    for (const QString &key : lookupKeys())
        AppSetting::setUserStringConfig(key, deadUrl());
    AppSetting::setUserStringConfig(QStringLiteral("dns_servers"), deadUrl());
    // The built-in resolver list comes from the endpoint default.
    qputenv("QUORVIX_ENDPOINT_DNS_SERVERS", deadUrl().toUtf8());
}

} // namespace loopbacktest
