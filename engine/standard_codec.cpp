#include "engine/standard_codec.h"

#include <QtEndian>
#include <cstring>

namespace engine {
namespace {

enum Tag : quint8 {
    Null = 0, True = 1, False = 2, Int32 = 3, Int64 = 4, Float64 = 6,
    String = 7, List = 12, Map = 13,
};

void writeSize(QByteArray &out, quint32 size)
{
    if (size < 254) {
        out.append(char(size));
    } else if (size <= 0xffff) {
        out.append(char(254));
        quint16 v = qToLittleEndian<quint16>(quint16(size));
        out.append(reinterpret_cast<const char *>(&v), 2);
    } else {
        out.append(char(255));
        quint32 v = qToLittleEndian<quint32>(size);
        out.append(reinterpret_cast<const char *>(&v), 4);
    }
}

template <typename T>
void writeRaw(QByteArray &out, T value)
{
    T le = qToLittleEndian<T>(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof(T));
}

void writeString(QByteArray &out, const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    writeSize(out, quint32(utf8.size()));
    out.append(utf8);
}

void writeValue(QByteArray &out, const QVariant &v, int depth)
{
    if (depth > 64)
        throw CodecError("value nested too deeply");
    if (!v.isValid() || (v.isNull() && v.typeId() != QMetaType::QString)) {
        out.append(char(Null));
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        out.append(char(v.toBool() ? True : False));
        return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out.append(char(Int32));
        writeRaw<qint32>(out, v.toInt());
        return;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qint64 n = v.toLongLong();
        if (n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max()
            && v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::ULongLong) {
            out.append(char(Int32));
            writeRaw<qint32>(out, qint32(n));
        } else {
            out.append(char(Int64));
            writeRaw<qint64>(out, n);
        }
        return;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        out.append(char(Float64));
        const double d = v.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        writeRaw<quint64>(out, bits);
        return;
    }
    case QMetaType::QString:
        out.append(char(String));
        writeString(out, v.toString());
        return;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        out.append(char(List));
        writeSize(out, quint32(list.size()));
        for (const QVariant &item : list)
            writeValue(out, item, depth + 1);
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        out.append(char(Map));
        writeSize(out, quint32(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out.append(char(String));
            writeString(out, it.key());
            writeValue(out, it.value(), depth + 1);
        }
        return;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash hash = v.toHash();
        out.append(char(Map));
        writeSize(out, quint32(hash.size()));
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
            out.append(char(String));
            writeString(out, it.key());
            writeValue(out, it.value(), depth + 1);
        }
        return;
    }
    default:
        if (v.metaType() == QMetaType::fromType<OrderedVariantMap>()) {
            const OrderedVariantMap map = v.value<OrderedVariantMap>();
            out.append(char(Map));
            writeSize(out, quint32(map.size()));
            for (const auto &[key, value] : map.items()) {
                out.append(char(String));
                writeString(out, key);
                writeValue(out, value, depth + 1);
            }
            return;
        }
        throw CodecError(QStringLiteral("unsupported value kind: %1").arg(QString::fromLatin1(v.typeName())).toStdString());
    }
}

class Reader {
public:
    explicit Reader(const QByteArray &bytes) : m_data(bytes) {}

    bool atEnd() const { return m_pos >= m_data.size(); }

    quint8 byte()
    {
        need(1);
        return quint8(m_data[m_pos++]);
    }

    template <typename T>
    T raw()
    {
        need(sizeof(T));
        T v;
        std::memcpy(&v, m_data.constData() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return qFromLittleEndian<T>(v);
    }

    quint32 size()
    {
        const quint8 b = byte();
        if (b < 254)
            return b;
        if (b == 254)
            return raw<quint16>();
        return raw<quint32>();
    }

    QString string()
    {
        const quint32 n = size();
        need(n);
        const QByteArray utf8 = m_data.mid(m_pos, n);
        m_pos += n;
        return QString::fromUtf8(utf8);
    }

    QVariant value(int depth)
    {
        if (depth > 64)
            throw CodecError("value nested too deeply");
        switch (byte()) {
        case Null: return QVariant();
        case True: return true;
        case False: return false;
        case Int32: return raw<qint32>();
        case Int64: return QVariant::fromValue<qint64>(raw<qint64>());
        case Float64: {
            const quint64 bits = raw<quint64>();
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        case String: return string();
        case List: {
            const quint32 n = size();
            // Each element takes at least one byte: a larger count is malformed.
            need(n);
            QVariantList list;
            list.reserve(int(n));
            for (quint32 i = 0; i < n; ++i)
                list.append(value(depth + 1));
            return list;
        }
        case Map: {
            const quint32 n = size();
            need(qint64(n) * 2);
            QVariantMap map;
            for (quint32 i = 0; i < n; ++i) {
                if (byte() != String)
                    throw CodecError("map key is not a text");
                const QString key = string();
                map.insert(key, value(depth + 1));
            }
            return map;
        }
        default:
            throw CodecError("unknown type byte");
        }
    }

private:
    void need(qint64 n) const
    {
        if (n < 0 || m_pos + n > m_data.size())
            throw CodecError("message truncated");
    }

    const QByteArray &m_data;
    qint64 m_pos = 0;
};

} // namespace

qsizetype OrderedVariantMap::indexOf(const QString &key) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).first == key)
            return i;
    return -1;
}

void OrderedVariantMap::insert(const QString &key, const QVariant &value)
{
    const qsizetype at = indexOf(key);
    if (at >= 0)
        m_items[at].second = value;
    else
        m_items.append({key, value});
}

void OrderedVariantMap::remove(const QString &key)
{
    const qsizetype at = indexOf(key);
    if (at >= 0)
        m_items.removeAt(at);
}

QVariant OrderedVariantMap::value(const QString &key) const
{
    const qsizetype at = indexOf(key);
    return at >= 0 ? m_items.at(at).second : QVariant();
}

QStringList OrderedVariantMap::keys() const
{
    QStringList keys;
    for (const auto &item : m_items)
        keys.append(item.first);
    return keys;
}

QVariantMap OrderedVariantMap::toMap() const
{
    QVariantMap map;
    for (const auto &[key, value] : m_items)
        map.insert(key, value);
    return map;
}

QByteArray StandardCodec::encodeValue(const QVariant &value)
{
    QByteArray out;
    writeValue(out, value, 0);
    return out;
}

QVariant StandardCodec::decodeValue(const QByteArray &bytes)
{
    Reader r(bytes);
    QVariant v = r.value(0);
    if (!r.atEnd())
        throw CodecError("trailing bytes after value");
    return v;
}

bool StandardCodec::isEncodable(const QVariant &value)
{
    try {
        encodeValue(value);
        return true;
    } catch (const CodecError &) {
        return false;
    }
}

QByteArray StandardCodec::encodeMethodCall(const MethodCall &call)
{
    QByteArray out;
    writeValue(out, call.method, 0);
    writeValue(out, call.arguments, 0);
    return out;
}

MethodCall StandardCodec::decodeMethodCall(const QByteArray &bytes)
{
    Reader r(bytes);
    const QVariant method = r.value(0);
    if (method.typeId() != QMetaType::QString)
        throw CodecError("method name is not a text");
    MethodCall call{method.toString(), r.value(0)};
    if (!r.atEnd())
        throw CodecError("trailing bytes after method call");
    return call;
}

QByteArray StandardCodec::encodeSuccessEnvelope(const QVariant &value)
{
    QByteArray out;
    out.append(char(0));
    writeValue(out, value, 0);
    return out;
}

QByteArray StandardCodec::encodeErrorEnvelope(const QString &code, const QString &message, const QVariant &details)
{
    QByteArray out;
    out.append(char(1));
    writeValue(out, code, 0);
    writeValue(out, message.isNull() ? QVariant() : QVariant(message), 0);
    writeValue(out, details, 0);
    return out;
}

ReplyEnvelope StandardCodec::decodeEnvelope(const QByteArray &bytes)
{
    ReplyEnvelope env;
    if (bytes.isEmpty())
        return env; // not implemented
    Reader r(bytes);
    const quint8 kind = r.byte();
    if (kind == 0) {
        env.kind = ReplyEnvelope::Kind::Success;
        env.value = r.value(0);
    } else if (kind == 1) {
        env.kind = ReplyEnvelope::Kind::Error;
        env.errorCode = r.value(0).toString();
        env.errorMessage = r.value(0).toString();
        env.errorDetails = r.value(0);
    } else {
        throw CodecError("unknown envelope kind");
    }
    if (!r.atEnd())
        throw CodecError("trailing bytes after envelope");
    return env;
}

} // namespace engine
