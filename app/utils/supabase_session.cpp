#include "utils/supabase_session.h"

#include <algorithm>

std::optional<SupabaseUser> SupabaseUser::fromJson(const QJsonObject &object)
{
    const QString id = object.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    SupabaseUser user;
    user.id = id;
    user.email = object.value(QStringLiteral("email")).toString();
    user.json = object;
    return user;
}

namespace {

std::optional<SupabaseSession> readSession(const QJsonObject &object, qint64 nowMs, bool keepExpiresAt)
{
    SupabaseSession session;
    session.accessToken = object.value(QStringLiteral("access_token")).toString();
    session.refreshToken = object.value(QStringLiteral("refresh_token")).toString();
    session.tokenType = object.value(QStringLiteral("token_type")).toString(QStringLiteral("bearer"));
    session.expiresIn = object.value(QStringLiteral("expires_in")).toInteger(0);
    session.expiresAt = object.value(QStringLiteral("expires_at")).toInteger(0);
    if (session.expiresIn > 0 && (!keepExpiresAt || session.expiresAt <= 0))
        session.expiresAt = nowMs / 1000 + session.expiresIn;
    const auto user = SupabaseUser::fromJson(object.value(QStringLiteral("user")).toObject());
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty() || !user)
        return std::nullopt;
    session.user = *user;
    return session;
}

} // namespace

std::optional<SupabaseSession> SupabaseSession::fromJson(const QJsonObject &object, qint64 receivedAtMs)
{
    return readSession(object, receivedAtMs, false);
}

std::optional<SupabaseSession> SupabaseSession::fromStored(const QJsonObject &object, qint64 nowMs)
{
    return readSession(object, nowMs, true);
}

QJsonObject SupabaseSession::toJson() const
{
    return QJsonObject{
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("expires_in"), expiresIn},
        {QStringLiteral("expires_at"), expiresAt},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("user"), user.json},
    };
}

qint64 SupabaseSession::refreshDueMs() const
{
    const qint64 lifetimeMs = std::max<qint64>(expiresIn, 0) * 1000;
    const qint64 margin = std::min<qint64>(60000, lifetimeMs / 2);
    return expiresAt * 1000 - margin;
}
