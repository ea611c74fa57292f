#include "widgets/latex_text_object.h"

#include <QAbstractTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>

namespace {
std::shared_ptr<const LatexRendering> renderingOf(const QTextFormat &format)
{
    return format.property(LatexTextObject::renderingProperty).value<std::shared_ptr<const LatexRendering>>();
}
} // namespace

void LatexTextObject::install(QTextDocument *document)
{
    auto *layout = document->documentLayout();
    if (layout->handlerForObject(objectType))
        return;
    layout->registerHandler(objectType, new LatexTextObject(document));
}

void LatexTextObject::insert(QTextCursor &cursor, const LatexRendering &rendering, const QString &source,
                             const QTextCharFormat &base)
{
    QTextCharFormat format = base;
    format.setObjectType(objectType);
    format.setProperty(renderingProperty, QVariant::fromValue(std::make_shared<const LatexRendering>(rendering)));
    format.setProperty(sourceProperty, source);
    format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
}

QSizeF LatexTextObject::intrinsicSize(QTextDocument *doc, int, const QTextFormat &format)
{
    const auto rendering = renderingOf(format);
    if (!rendering)
        return {};
    const double available = doc->textWidth() > 0 ? doc->textWidth() - 2 * doc->documentMargin() - 1 : 0;
    return rendering->size(available);
}

void LatexTextObject::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format)
{
    if (const auto rendering = renderingOf(format))
        rendering->draw(painter, rect);
}
