#pragma once
// An element the Markdown parser adds for an inline syntax of ours: a tag,
// the matched source text and named attributes.
#include <QMap>
#include <QString>

struct MarkdownElement {
    QString tag;
    QString textContent;
    // Two entries; a QHash would take kilobytes for them, and a document can hold thousands.
    QMap<QString, QString> attributes;
};
