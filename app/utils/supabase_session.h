#pragma once
// What the account backend answers about a user and a session, in the JSON
// shape of its authentication API (also the shape kept in the preference store).
#include <QJsonObject>
#include <QString>
#include <optional>

struct SupabaseUser {
    QString id;
    QString email;      // empty when the user has none
    QJsonObject json;   // the whole user object as received

    static std::optional<SupabaseUser> fromJson(const QJsonObject &object);
};

struct SupabaseSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresIn = 0;   // seconds the access token was issued for
    qint64 expiresAt = 0;   // epoch seconds
    SupabaseUser user;

    // A session needs both tokens and a user with an id. As the backend answered it
    // at receivedAtMs (local time): it expires expires_in seconds after that, since
    // the backend's clock may be hours from ours; its expires_at counts only
    // without an expires_in.
    static std::optional<SupabaseSession> fromJson(const QJsonObject &object, qint64 receivedAtMs);
    // As kept in the preference store, whose expires_at was worked out on this machine.
    static std::optional<SupabaseSession> fromStored(const QJsonObject &object, qint64 nowMs);
    QJsonObject toJson() const;

    // When the token should be refreshed: before it expires by half its lifetime, at most 60 s.
    qint64 refreshDueMs() const;
};

// The answer of a sign-up or sign-in: either part may be missing.
struct AuthResponse {
    std::optional<SupabaseSession> session;
    std::optional<SupabaseUser> user;
};
