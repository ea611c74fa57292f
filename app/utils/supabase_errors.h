#pragma once
// Failures of the account backend client. Each kind has a text form of its own,
// which the account screens show; a plain failure raised by the app's own code
// (a std::exception that is none of these) reads "Exception: <message>".
#include <QString>
#include <stdexcept>

class BackendError : public std::runtime_error {
public:
    explicit BackendError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
    virtual QString textForm() const;
};

// The authentication API refused the request (wrong password, unconfirmed address...).
class AuthError : public BackendError {
public:
    AuthError(const QString &message, int statusCode, QString errorCode = QString());
    int statusCode() const { return m_statusCode; }
    QString errorCode() const { return m_errorCode; }
    QString textForm() const override;

private:
    int m_statusCode;
    QString m_errorCode;
};

// A remote procedure failed on the backend (HTTP status >= 400).
class RpcError : public BackendError {
public:
    RpcError(const QString &message, int statusCode, QString code, QString details, QString hint);
    int statusCode() const { return m_statusCode; }
    QString code() const { return m_code; }
    QString details() const { return m_details; }
    QString textForm() const override;

private:
    int m_statusCode;
    QString m_code, m_details, m_hint;
};

// The request never got an HTTP answer (refused connection, TLS failure, reset...).
class BackendNetworkError : public BackendError {
public:
    using BackendError::BackendError;
    QString textForm() const override;
};

// The request got no answer within its time-out.
class BackendTimeoutError : public BackendError {
public:
    BackendTimeoutError(const QString &what, int timeoutMs);
    int timeoutMs() const { return m_timeoutMs; }
    QString textForm() const override;

private:
    int m_timeoutMs;
};

// The text form of any failure: the backend kinds' own, "Exception: <message>" otherwise.
QString failureTextForm(const std::exception &error);
