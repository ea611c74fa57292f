#pragma once
// An element the Markdown parser adds for an inline syntax of ours: a tag,
// the matched source text and named attributes.
#include <QHash>
#include <QString>

struct MarkdownElement {
    QString tag;
    QString textContent;
    QHash<QString, QString> attributes;
};
