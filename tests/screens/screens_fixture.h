#pragma once
// A scripted host on the channel "quorvix.proxy" for the screens' click tests:
// each method answers what the test set, and every call is recorded.
#include "engine/method_channel.h"

#include <QMutex>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class ScriptedHost {
public:
    using Answer = std::function<QVariant(const QVariant &args)>;

    ScriptedHost()
    {
        m_channel.setMethodCallHandler([this](const engine::MethodCall &call, const engine::MethodResult &result) {
            Answer answer;
            {
                QMutexLocker lock(&m_mutex);
                m_calls.append(call.method);
                answer = m_answers.value(call.method);
            }
            if (answer)
                result.success(answer(call.arguments));
            else if (call.method == "sm4Encrypt")
                result.success(QVariantMap{{"success", true}, {"cipherHex", "0a,0b"}});
            else if (call.method == "stopProxy" || call.method == "showDockIcon" || call.method == "hideDockIcon")
                result.success(true);
            else
                result.success(QVariantMap{{"success", false}});
        });
    }
    ~ScriptedHost() { m_channel.setMethodCallHandler(nullptr); }

    void answer(const QString &method, Answer fn)
    {
        QMutexLocker lock(&m_mutex);
        m_answers.insert(method, std::move(fn));
    }
    void answer(const QString &method, const QVariant &value)
    {
        answer(method, [value](const QVariant &) { return value; });
    }
    QStringList calls()
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    int count(const QString &method) { return calls().count(method); }

private:
    engine::MethodChannel m_channel{QStringLiteral("quorvix.proxy")};
    QMutex m_mutex;
    QStringList m_calls;
    QHash<QString, Answer> m_answers;
};
