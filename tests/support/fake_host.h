#pragma once
// The one stand-in for the native host in the app's tests: a real handler on the
// channel "quorvix.proxy" that records every call and answers what the test
// scripted. Unscripted, SM4 works as the host does it (OpenSSL's SM4-ECB with the
// host's key and text rules), the stop, reset and dock calls answer true, the
// network counters answer zeros in the host's shape, the status probe finds the
// proxy up from a start answered with success until a stop answered true (as the
// real host's SOCKS port would), and anything else answers {"success": false}
// (or what answerUnscripted set).
#include "engine/method_channel.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace testenv {

// The host's SM4 text form, and back (cut at the first zero byte).
QString sm4EncryptText(const QString &plain, const QString &password);
std::optional<QString> sm4DecryptText(const QString &cipherHex, const QString &password);

class FakeHost {
public:
    struct Answer {
        enum Kind { Value, NoReply, Error, NotImplemented };
        Kind kind = Value;
        QVariant value;
        QString code, message;

        static Answer of(QVariant v) { return {Value, std::move(v), {}, {}}; }
        static Answer none() { return {NoReply, {}, {}, {}}; }
        static Answer error(QString code, QString message) { return {Error, {}, std::move(code), std::move(message)}; }
        static Answer notImplemented() { return {NotImplemented, {}, {}, {}}; }
    };
    using Reply = std::function<QVariant(const QVariant &args)>;

    struct Call {
        QString method;
        QVariant arguments;
        QByteArray encoded; // the call as it crossed the channel
    };

    FakeHost();  // installs the handler
    ~FakeHost(); // removes it

    void answer(const QString &method, Answer a);
    void answer(const QString &method, Reply reply);
    void answer(const QString &method, const QVariant &value);
    // What a method nobody scripted answers, apart from the built-in ones.
    void answerUnscripted(Answer a);

    // The methods called, in order.
    QStringList calls() const;
    int count(const QString &method) const { return int(calls().count(method)); }
    // The calls with their arguments.
    QList<Call> received() const;
    QList<Call> callsOf(const QString &method) const;

    // Answers one call as the installed handler does (for a test that sits in front of it).
    void handle(const engine::MethodCall &call, const engine::MethodResult &result, const QByteArray &encoded = {});

private:

    mutable QMutex m_mutex;
    QHash<QString, Reply> m_replies;
    QHash<QString, Answer> m_answers;
    Answer m_unscripted = Answer::of(QVariantMap{{QStringLiteral("success"), false}});
    QList<Call> m_calls;
    bool m_serviceUp = false;
    engine::MethodChannel m_channel;
};

} // namespace testenv
