#include "utils/host_channel.h"

#include <QDebug>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

QString platformMessage(const engine::PlatformException &e, const QString &fallback)
{
    return e.message.isEmpty() ? fallback : e.message;
}

QString textForm(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return QStringLiteral("null");
    const QJsonDocument doc = QJsonDocument::fromVariant(v);
    if (!doc.isNull())
        return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
    return v.toString();
}

} // namespace

namespace HostChannel {

engine::MethodChannel channel() { return engine::MethodChannel(QStringLiteral("quorvix.proxy")); }

QVariantMap platformFailure(const engine::PlatformException &e)
{
    return {{QStringLiteral("success"), false},
            {QStringLiteral("error"), platformMessage(e, QStringLiteral("Unknown error"))},
            {QStringLiteral("code"), e.code}};
}

QCoro::Task<QVariantMap> sm4Call(QString method, QString textKey, QString text, QString password)
{
    QVariantMap args;
    args.insert(textKey, text);
    args.insert(QStringLiteral("password"), password);
    const engine::MethodChannel host = channel();
    QVariant reply;
    try {
        reply = co_await host.invokeMethod(method, args);
    } catch (const engine::PlatformException &e) {
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), platformMessage(e, QStringLiteral("PlatformException"))}};
    } catch (const std::exception &e) {
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), errorText(e)}};
    }
    if (reply.isNull() || !reply.isValid())
        co_return QVariantMap{{QStringLiteral("success"), false}};
    co_return reply.toMap();
}

QCoro::Task<QVariantMap> getDNSList()
{
    const engine::MethodChannel host = channel();
    QVariant reply;
    try {
        reply = co_await host.invokeMethod(QStringLiteral("getDNSList"));
    } catch (const engine::PlatformException &e) {
        QVariantMap failure = platformFailure(e);
        failure.insert(QStringLiteral("dnsEntries"), QVariantList());
        co_return failure;
    }
    if (reply.isNull() || !reply.isValid())
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("dnsEntries"), QVariantList()}};
    co_return reply.toMap();
}

// The first usable IPv4 entry of the host's DNS list, "8.8.8.8" when none.
static QString pickSystemDns(const QVariant &dnsEntries)
{
    QStringList entries;
    if (dnsEntries.metaType().id() == QMetaType::QVariantList || dnsEntries.metaType().id() == QMetaType::QStringList) {
        for (const QVariant &item : dnsEntries.toList())
            entries.append(item.toString());
    } else if (dnsEntries.metaType().id() == QMetaType::QString && !dnsEntries.toString().isEmpty()) {
        for (const QString &part : dnsEntries.toString().split(QLatin1Char(',')))
            entries.append(part.trimmed());
    }
    static const QRegularExpression ipv4(QStringLiteral("^[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$"));
    for (const QString &entry : entries)
        if (ipv4.match(entry).hasMatch() && !entry.startsWith(QLatin1String("172.249.")))
            return entry;
    return QStringLiteral("8.8.8.8");
}

QCoro::Task<QString> getSystemDNS()
{
    try {
        const QVariantMap reply = co_await getDNSList();
        qDebug().noquote() << "[ProxyService] DNS list:" << textForm(reply);
        co_return pickSystemDns(reply.value(QStringLiteral("dnsEntries")));
    } catch (const std::exception &e) {
        qWarning().noquote() << "[ProxyService] DNS list failed:" << e.what();
    }
    co_return QStringLiteral("8.8.8.8");
}

} // namespace HostChannel
