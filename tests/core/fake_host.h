#pragma once
// A real handler on the channel "quorvix.proxy" for the core's tests: SM4 as the
// host does it (OpenSSL's SM4-ECB, the host's key and text rules), and scripted
// answers for every other method. It records each call it receives.
#include "engine/method_channel.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace coretest {

// The host's SM4 text form, and back (cut at the first zero byte).
QString sm4EncryptText(const QString &plain, const QString &password);
std::optional<QString> sm4DecryptText(const QString &cipherHex, const QString &password);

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

class FakeHost {
public:
    FakeHost();  // installs the handler
    ~FakeHost(); // removes it

    // Scripted answer for a method (sm4Encrypt/sm4Decrypt answer by SM4 unless scripted).
    void answer(const QString &method, Answer a);
    struct Call {
        QString method;
        QVariant arguments;
    };
    QList<Call> calls() const;
    QList<Call> callsOf(const QString &method) const;

private:
    void handle(const engine::MethodCall &call, const engine::MethodResult &result);

    mutable QMutex m_mutex;
    QHash<QString, Answer> m_answers;
    QList<Call> m_calls;
    engine::MethodChannel m_channel;
};

} // namespace coretest
