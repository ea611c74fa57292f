#pragma once
// The fixed text styles of the Markdown content view and the colours of the
// current theme, handed to everything that renders a part of a document.
#include <QColor>
#include <QFont>

class QWidget;

struct MarkdownStyle {
    QFont paragraphFont;          // size 14
    double paragraphLineHeight = 1.4;
    QColor textColor;
    QColor linkColor;
    QColor errorColor;            // the theme's error colour
    QColor surface;
    QColor surfaceVariant;        // invalid when the scheme has none
    QColor onSurface;
    QColor onSurfaceVariant;      // invalid when the scheme has none
    QColor inlineCodeBackground;
    QColor ruleColor;
    bool dark = false;

    static QFont fontOfSize(int pixelSize, bool bold = false);
    // Heading level 1..6: bold, sizes 20, 18, 16, 15, 14, 13.
    static QFont headingFont(int level);
    // The styles for the theme that widget is drawn in.
    static MarkdownStyle forWidget(const QWidget *widget);
};
