// PROPFIND, PROPPATCH and LOCK bodies of the WebDAV share. Whatever the body,
// what is read stands alone: a property element kept for a PROPPATCH and a
// LOCK's owner are well-formed documents of their own whose element is the
// property named and that copy to themselves, and the empty element written
// for a named property reads back as that property inside a reply.
#include "fuzz_support.h"
#include "host/share/webdav_xml.h"

#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The key of a standalone element's root and its copy; the key is empty when the text is not one well-formed element.
QString rootOf(const QByteArray &element, QByteArray *copy)
{
    QXmlStreamReader reader(element);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    if (reader.tokenType() != QXmlStreamReader::StartElement)
        return {};
    const QString key = share::propertyKey(reader.namespaceUri().toString(), reader.name().toString());
    *copy = share::copyElement(reader);
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? QString() : key;
}

// The empty element of a key inside a reply that declares the "D" prefix, as the server writes it.
void checkEmptyElement(const QString &key)
{
    share::NamespacePrefixes prefixes;
    const QByteArray element = prefixes.emptyElement(key);
    const QByteArray reply = "<D:prop xmlns:D=\"DAV:\"" + prefixes.declarations() + ">" + element + "</D:prop>";
    QXmlStreamReader reader(reply);
    check(reader.readNextStartElement());
    check(reader.readNextStartElement());
    check(share::propertyKey(reader.namespaceUri().toString(), reader.name().toString()) == key);
    while (!reader.atEnd())
        reader.readNext();
    check(!reader.hasError());
}

void checkKept(const QByteArray &element, const QString &key)
{
    QByteArray copy;
    check(rootOf(element, &copy) == key);
    check(copy == element);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0:
        if (const auto request = share::parsePropfind(body)) {
            check(request->kind == share::PropfindRequest::Named || request->names.isEmpty());
            for (const QString &name : request->names)
                checkEmptyElement(name);
        }
        break;
    case 1:
        if (const auto updates = share::parseProppatch(body)) {
            check(!updates->isEmpty());
            for (const share::PropertyUpdate &update : *updates) {
                checkEmptyElement(update.key);
                if (update.remove)
                    check(update.element.isEmpty());
                else
                    checkKept(update.element, update.key);
            }
        }
        break;
    default:
        if (const auto lock = share::parseLockinfo(body)) {
            if (!lock->owner.isEmpty())
                checkKept(lock->owner, QStringLiteral("{DAV:}owner"));
        }
        break;
    }
    return 0;
}
