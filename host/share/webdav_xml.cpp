#include "host/share/webdav_xml.h"

#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace share {

namespace {
constexpr QLatin1StringView kDav("DAV:");
// A key holds its whole namespace, so names under one long namespace would cost
// its length each: a request whose names pass this in all is refused.
constexpr qsizetype kLongestNames = 1 << 22;

bool isDav(const QXmlStreamReader &reader, const char *name) { return reader.namespaceUri() == kDav && reader.name() == QLatin1String(name); }

// Moves to the document element; false when there is none or the document is malformed.
bool toRoot(QXmlStreamReader &reader)
{
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return true;
    }
    return false;
}

// Reads to the end; false when anything after the position is malformed.
bool wellFormedToEnd(QXmlStreamReader &reader)
{
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}
// Escaped so that a reader's attribute-value normalisation gives back the same text.
QByteArray attributeText(const QString &text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}
} // namespace

QString propertyKey(const QString &namespaceUri, const QString &localName) { return u'{' + namespaceUri + u'}' + localName; }

QByteArray NamespacePrefixes::emptyElement(const QString &key)
{
    const qsizetype close = key.lastIndexOf(u'}');
    const QString ns = key.mid(1, close - 1);
    const QByteArray local = key.mid(close + 1).toUtf8();
    if (ns == kDav)
        return "<D:" + local + "/>";
    if (ns.isEmpty())
        return "<" + local + " xmlns=\"\"/>";
    auto prefix = m_prefixes.constFind(ns);
    if (prefix == m_prefixes.cend()) {
        prefix = m_prefixes.insert(ns, "n" + QByteArray::number(m_prefixes.size() + 1));
        m_declarations += " xmlns:" + *prefix + "=\"" + attributeText(ns) + '"';
    }
    return '<' + *prefix + ':' + local + "/>";
}

QByteArray copyElement(QXmlStreamReader &reader)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    int depth = 0;
    do {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            writer.writeStartElement(reader.namespaceUri().toString(), reader.name().toString());
            if (depth == 0 && reader.namespaceUri().isEmpty())
                writer.writeAttribute(QStringLiteral("xmlns"), QString()); // stays in no namespace inside a reply with a default one
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                writer.writeAttribute(attribute.namespaceUri().toString(), attribute.name().toString(), attribute.value().toString());
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            --depth;
            break;
        case QXmlStreamReader::Characters:
            writer.writeCharacters(reader.text().toString());
            break;
        default:
            break;
        }
        if (depth == 0)
            break;
        reader.readNext();
    } while (!reader.atEnd() && !reader.hasError());
    writer.writeEndDocument(); // closes what a malformed body left open
    return out.trimmed();
}

std::optional<PropfindRequest> parsePropfind(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return PropfindRequest{};
    QXmlStreamReader reader(body);
    if (!toRoot(reader) || !isDav(reader, "propfind"))
        return std::nullopt;
    std::optional<PropfindRequest> request;
    while (reader.readNextStartElement()) {
        if (request)
            return std::nullopt; // one of allprop, propname or prop
        if (isDav(reader, "allprop")) {
            request = PropfindRequest{PropfindRequest::AllProp, {}, {}};
            reader.skipCurrentElement();
        } else if (isDav(reader, "propname")) {
            request = PropfindRequest{PropfindRequest::PropName, {}, {}};
            reader.skipCurrentElement();
        } else if (isDav(reader, "prop")) {
            request = PropfindRequest{PropfindRequest::Named, {}, {}};
            QSet<QString> &seen = request->nameSet; // a name asked for again adds nothing to the reply
            qsizetype names = 0;
            while (reader.readNextStartElement()) {
                const QString key = propertyKey(reader.namespaceUri().toString(), reader.name().toString());
                if ((names += key.size()) > kLongestNames)
                    return std::nullopt;
                if (!seen.contains(key)) {
                    seen.insert(key);
                    request->names.append(key);
                }
                reader.skipCurrentElement();
            }
        } else {
            return std::nullopt;
        }
    }
    if (!request || !wellFormedToEnd(reader))
        return std::nullopt;
    return request;
}

std::optional<QList<PropertyUpdate>> parseProppatch(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    if (!toRoot(reader) || !isDav(reader, "propertyupdate"))
        return std::nullopt;
    QList<PropertyUpdate> updates;
    qsizetype names = 0;
    while (reader.readNextStartElement()) {
        const bool remove = isDav(reader, "remove");
        if (!remove && !isDav(reader, "set"))
            return std::nullopt;
        while (reader.readNextStartElement()) {
            if (!isDav(reader, "prop"))
                return std::nullopt;
            while (reader.readNextStartElement()) {
                PropertyUpdate update{remove, propertyKey(reader.namespaceUri().toString(), reader.name().toString()), {}};
                if ((names += update.key.size()) > kLongestNames)
                    return std::nullopt;
                if (remove)
                    reader.skipCurrentElement();
                else
                    update.element = copyElement(reader);
                if (reader.hasError())
                    return std::nullopt;
                updates.append(update);
            }
        }
    }
    if (updates.isEmpty() || !wellFormedToEnd(reader))
        return std::nullopt;
    return updates;
}

std::optional<LockRequest> parseLockinfo(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    if (!toRoot(reader) || !isDav(reader, "lockinfo"))
        return std::nullopt;
    LockRequest request;
    bool scope = false;
    bool type = false;
    while (reader.readNextStartElement()) {
        if (isDav(reader, "lockscope")) {
            if (!reader.readNextStartElement())
                return std::nullopt;
            if (isDav(reader, "exclusive"))
                request.exclusive = true;
            else if (isDav(reader, "shared"))
                request.exclusive = false;
            else
                return std::nullopt;
            scope = true;
            reader.skipCurrentElement();
            reader.skipCurrentElement();
        } else if (isDav(reader, "locktype")) {
            if (!reader.readNextStartElement() || !isDav(reader, "write"))
                return std::nullopt;
            type = true;
            reader.skipCurrentElement();
            reader.skipCurrentElement();
        } else if (isDav(reader, "owner")) {
            request.owner = copyElement(reader);
        } else {
            reader.skipCurrentElement();
        }
    }
    if (!scope || !type || !wellFormedToEnd(reader))
        return std::nullopt;
    return request;
}

} // namespace share
