#include "utils/supabase_errors.h"

BackendError::BackendError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString BackendError::textForm() const { return message(); }

AuthError::AuthError(const QString &message, int statusCode, QString errorCode)
    : BackendError(message), m_statusCode(statusCode), m_errorCode(std::move(errorCode))
{
}

QString AuthError::textForm() const
{
    // One arg call: a "%1" inside the backend's message stays text.
    return QStringLiteral("AuthError(message: %1, statusCode: %2)").arg(message(), QString::number(m_statusCode));
}

RpcError::RpcError(const QString &message, int statusCode, QString code, QString details, QString hint)
    : BackendError(message), m_statusCode(statusCode), m_code(std::move(code)), m_details(std::move(details)),
      m_hint(std::move(hint))
{
}

QString RpcError::textForm() const
{
    return QStringLiteral("RpcError(message: %1, code: %2, details: %3, hint: %4)")
        .arg(message(), m_code, m_details, m_hint);
}

QString BackendNetworkError::textForm() const { return QStringLiteral("NetworkError: ") + message(); }

BackendTimeoutError::BackendTimeoutError(const QString &what, int timeoutMs)
    : BackendError(what), m_timeoutMs(timeoutMs)
{
}

QString BackendTimeoutError::textForm() const
{
    return QStringLiteral("TimeoutError after %1 ms: %2").arg(QString::number(m_timeoutMs), message());
}

QString failureTextForm(const std::exception &error)
{
    if (const auto *backend = dynamic_cast<const BackendError *>(&error))
        return backend->textForm();
    return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}
