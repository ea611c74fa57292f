#include "utils/host_channel.h"
#include "utils/log_categories.h"

#include <QDebug>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

QString textForm(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return QStringLiteral("null");
    const QJsonDocument doc = QJsonDocument::fromVariant(v);
    if (!doc.isNull())
        return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
    return v.toString();
}

const QString kSuccess = QLatin1String(proxychannel::reply::success);
const QString kError = QLatin1String(proxychannel::reply::error);
const QString kDnsEntries = QLatin1String(proxychannel::reply::dnsEntries);

} // namespace

namespace HostChannel {

engine::MethodChannel channel() { return engine::MethodChannel(QString::fromLatin1(proxychannel::kChannel)); }

QVariantMap Reply::map() const
{
    if (answeredMap())
        return value.toMap();
    return {{kSuccess, false}};
}

QVariantMap Reply::failure() const
{
    QVariantMap failure{{kSuccess, false}, {kError, message.isEmpty() ? QStringLiteral("Unknown error") : message}};
    if (outcome == Outcome::PlatformError)
        failure.insert(QStringLiteral("code"), code);
    return failure;
}

namespace {

QCoro::Task<Reply> callOn(QString method, QVariant arguments, bool offThread)
{
    const engine::MethodChannel host = channel();
    Reply reply;
    try {
        if (offThread)
            reply.value = co_await host.invokeMethodOffThread(method, std::move(arguments));
        else
            reply.value = co_await host.invokeMethod(method, std::move(arguments));
        reply.outcome = reply.value.isNull() ? Reply::Outcome::None : Reply::Outcome::Answered;
    } catch (const engine::PlatformException &e) {
        reply.outcome = Reply::Outcome::PlatformError;
        reply.code = e.code;
        reply.message = e.message;
    } catch (const engine::MissingPluginException &e) {
        reply.outcome = Reply::Outcome::NoHandler;
        reply.message = e.message;
    }
    co_return reply;
}

} // namespace

QCoro::Task<Reply> call(QString method, QVariant arguments) { return callOn(std::move(method), std::move(arguments), false); }

QCoro::Task<Reply> callOffThread(QString method, QVariant arguments) { return callOn(std::move(method), std::move(arguments), true); }

QCoro::Task<QVariantMap> sm4Call(QString method, QString textKey, QString text, QString password)
{
    QVariantMap args{{textKey, std::move(text)}};
    args.insert(QString::fromLatin1(proxychannel::key::password), password);
    const Reply reply = co_await callOffThread(method, std::move(args));
    if (reply.failed())
        co_return QVariantMap{{kSuccess, false}, {kError, reply.message.isEmpty() ? QStringLiteral("PlatformException") : reply.message}};
    co_return reply.map();
}

QCoro::Task<QVariantMap> getDNSList()
{
    const Reply reply = co_await call(QString::fromLatin1(proxychannel::method::getDNSList));
    if (reply.answeredMap())
        co_return reply.map();
    QVariantMap failure = reply.failed() ? reply.failure() : QVariantMap{{kSuccess, false}};
    failure.insert(kDnsEntries, QVariantList());
    co_return failure;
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
        qCDebug(lcProxy).noquote() << "DNS list:" << textForm(reply);
        co_return pickSystemDns(reply.value(kDnsEntries));
    } catch (const std::exception &e) {
        qCWarning(lcProxy).noquote() << "DNS list failed:" << e.what();
    }
    co_return QStringLiteral("8.8.8.8");
}

} // namespace HostChannel
