#include "screens/network_acceleration/subpages/tools/tool_frame.h"

#include "engine/dialogs.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "widgets/icons.h"
#include "widgets/card_style.h"
#include "widgets/dialog_close_button.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace tools {

ToolMark ipLookupMark() { return {QStringLiteral("crosshairs-gps"), QColor(0x21, 0x96, 0xF3)}; }
ToolMark diagnosticMark() { return {QStringLiteral("stethoscope"), CardStyle::greenColour()}; }
ToolMark faqMark() { return {QStringLiteral("help-circle"), CardStyle::orangeColour()}; }
ToolMark speedTestMark() { return {QStringLiteral("speedometer"), QColor(0x9C, 0x27, 0xB0)}; }
ToolMark dnsMark() { return {QStringLiteral("dns"), QColor(0x00, 0x96, 0x88)}; }
ToolMark portScanMark() { return {QStringLiteral("radar"), QColor(0x3F, 0x51, 0xB5)}; }
ToolMark errorMark() { return {QStringLiteral("alert"), alertColour()}; }

QLabel *markIcon(const ToolMark &mark, int size, QWidget *parent)
{
    auto *icon = new QLabel(parent);
    icons::setIcon(icon, mark.icon, size, mark.colour);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    return icon;
}

QLabel *textLabel(const QString &text, double pointSize, bool bold, QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    // Texts come from outside too (geo-IP replies, server names): never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont f = label->font();
    f.setPointSizeF(pointSize * 0.75);
    f.setBold(bold);
    label->setFont(f);
    label->setWordWrap(true);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QHBoxLayout *headerRow(QWidget *dialog, const ToolMark &mark, const QString &title, const QString &titleName,
                       const QString &closeName)
{
    auto *row = new QHBoxLayout;
    row->addWidget(markIcon(mark, 28, dialog));
    row->addWidget(textLabel(title, 20, true, dialog, titleName), 1);
    row->addWidget(dialogCloseButton(dialog, closeName, engine::tr(QStringLiteral("common.actions.close"))));
    return row;
}

void styleSurface(QFrame *frame, int radius)
{
    const engine::Theme &theme = engine::AppTheme::current();
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: %3px; }")
                             .arg(frame->objectName(),
                                  theme.surface.isValid() ? theme.surface.name() : QStringLiteral("#ffffff"))
                             .arg(radius));
}

bool isClosed(QWidget *dialog) { return !dialog || !engine::Dialogs::isOpen(dialog); }

} // namespace tools
