#pragma once
// The request bodies of PROPFIND, PROPPATCH and LOCK, read with namespaces.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

class QXmlStreamReader;

namespace share {

// "{namespace}local", the key dead properties are kept under.
QString propertyKey(const QString &namespaceUri, const QString &localName);

struct PropfindRequest {
    enum Kind { AllProp, PropName, Named } kind = AllProp;
    QStringList names; // property keys, for Named
};
// An empty body asks for all properties; none when the body is not a well-formed propfind.
std::optional<PropfindRequest> parsePropfind(const QByteArray &body);

struct PropertyUpdate {
    bool remove = false;
    QString key;
    QByteArray element; // for a set: the property element, standing alone
};
std::optional<QList<PropertyUpdate>> parseProppatch(const QByteArray &body);

struct LockRequest {
    bool exclusive = true;
    QByteArray owner; // the owner element, standing alone, or empty
};
std::optional<LockRequest> parseLockinfo(const QByteArray &body);

// The element the reader stands on and all it holds, declaring every namespace it uses.
QByteArray copyElement(QXmlStreamReader &reader);
// An element of the "DAV:" namespace with the "D" prefix, for a property key.
QByteArray emptyElementFor(const QString &key);

} // namespace share
