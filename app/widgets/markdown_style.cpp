#include "widgets/markdown_style.h"

#include "engine/theme.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

QFont MarkdownStyle::fontOfSize(int pixelSize, bool bold)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont MarkdownStyle::headingFont(int level)
{
    static const int sizes[] = {20, 18, 16, 15, 14, 13};
    return fontOfSize(sizes[std::clamp(level, 1, 6) - 1], true);
}

MarkdownStyle MarkdownStyle::forWidget(const QWidget *widget)
{
    const engine::Theme &theme = engine::AppTheme::current();
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    MarkdownStyle style;
    style.paragraphFont = fontOfSize(14);
    style.dark = theme.mode == engine::ThemeMode::dark;
    style.textColor = theme.onSurface.isValid() ? theme.onSurface : palette.color(QPalette::WindowText);
    style.linkColor = theme.primary.isValid() ? theme.primary : palette.color(QPalette::Link);
    style.errorColor = theme.error.isValid() ? theme.error : QColor(style.dark ? 0xFFF2B8B5 : 0xFFB3261E);
    style.surface = theme.surface.isValid() ? theme.surface : palette.color(QPalette::Base);
    style.surfaceVariant = theme.surfaceVariant;
    style.onSurface = style.textColor;
    style.onSurfaceVariant = theme.onSurfaceVariant;
    QColor codeBg = style.onSurface;
    codeBg.setAlphaF(0.08f);
    style.inlineCodeBackground = codeBg;
    QColor rule = theme.outline.isValid() ? theme.outline : style.onSurface;
    rule.setAlphaF(0.35f);
    style.ruleColor = rule;
    return style;
}
