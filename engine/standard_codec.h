#pragma once
// The engine's standard method codec. Values: null, boolean, 32- and 64-bit
// integer, double, UTF-8 text, list and string-keyed map; on the wire each is a
// type byte followed by its payload (sizes as 1, 3 or 5 bytes, little endian).
#include "engine/export.h"
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <stdexcept>
#include <utility>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

// A string-keyed map that goes out with its keys in the order they were first
// inserted (a QVariantMap goes out sorted). The other side decodes a QVariantMap.
class OrderedVariantMap {
public:
    // A new key goes last; an existing one keeps its place and takes the value.
    void insert(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool contains(const QString &key) const { return indexOf(key) >= 0; }
    QVariant value(const QString &key) const;
    QStringList keys() const;
    qsizetype size() const { return m_items.size(); }
    const QList<std::pair<QString, QVariant>> &items() const { return m_items; }
    QVariantMap toMap() const;
    bool operator==(const OrderedVariantMap &other) const { return m_items == other.m_items; }

private:
    qsizetype indexOf(const QString &key) const;
    QList<std::pair<QString, QVariant>> m_items;
};

class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MethodCall {
    QString method;
    QVariant arguments; // null when the caller sent none
};

// A reply envelope: a success value, an error, or not-implemented (empty bytes).
struct ReplyEnvelope {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    QVariant value;          // Success
    QString errorCode;       // Error
    QString errorMessage;    // Error
    QVariant errorDetails;   // Error
};

class StandardCodec {
public:
    // Throws CodecError for a value of a kind the codec does not carry.
    static QByteArray encodeValue(const QVariant &value);
    // Throws CodecError for malformed or truncated bytes.
    static QVariant decodeValue(const QByteArray &bytes);

    static QByteArray encodeMethodCall(const MethodCall &call);
    static MethodCall decodeMethodCall(const QByteArray &bytes);

    static QByteArray encodeSuccessEnvelope(const QVariant &value);
    static QByteArray encodeErrorEnvelope(const QString &code, const QString &message, const QVariant &details = {});
    static ReplyEnvelope decodeEnvelope(const QByteArray &bytes);

    // True when the codec can carry the value (recursively).
    static bool isEncodable(const QVariant &value);
};

} // namespace engine

Q_DECLARE_METATYPE(engine::OrderedVariantMap)

QUORVIX_ENGINE_API_END
