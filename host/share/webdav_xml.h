#pragma once
// The request bodies of PROPFIND, PROPPATCH and LOCK, read with namespaces.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <optional>

class QXmlStreamReader;

namespace share {

// "{namespace}local", the key dead properties are kept under.
QString propertyKey(const QString &namespaceUri, const QString &localName);

struct PropfindRequest {
    enum Kind { AllProp, PropName, Named } kind = AllProp;
    QStringList names; // property keys, for Named, each once
    QSet<QString> nameSet; // the same, to look up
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

// The namespace prefixes of one reply: each namespace is declared once, on the
// reply's root, however many elements use it.
class NamespacePrefixes {
public:
    // An empty element for a property key: "<D:name/>" for "DAV:", else with a prefix of its namespace.
    QByteArray emptyElement(const QString &key);
    // The declarations for the root element, each led by a space.
    const QByteArray &declarations() const { return m_declarations; }

private:
    QHash<QString, QByteArray> m_prefixes;
    QByteArray m_declarations;
};

} // namespace share
