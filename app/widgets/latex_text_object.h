#pragma once
// Lets a QTextDocument hold typeset formulas as embedded objects: an inline
// formula sits in its line, centred on it; a display formula takes a box of
// the whole width with space above and below.
#include "widgets/latexs.h"

#include <QObject>
#include <QTextObjectInterface>
#include <memory>

class QTextCursor;

class LatexTextObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static constexpr int objectType = QTextFormat::UserObject + 1;
    static constexpr int renderingProperty = QTextFormat::UserProperty + 1;
    static constexpr int sourceProperty = QTextFormat::UserProperty + 2;

    // Registers the handler with document (once).
    static void install(QTextDocument *document);
    // Inserts the formula at cursor with the character format base.
    static void insert(QTextCursor &cursor, const LatexRendering &rendering, const QString &source,
                       const QTextCharFormat &base);

    QSizeF intrinsicSize(QTextDocument *doc, int posInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int posInDocument,
                    const QTextFormat &format) override;

private:
    using QObject::QObject;
};

Q_DECLARE_METATYPE(std::shared_ptr<const LatexRendering>)
