#include "engine/app_style.h"

#include "engine/theme.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

namespace engine {

AppStyle::AppStyle() : QProxyStyle() { setObjectName(QStringLiteral("quorvixAppStyle")); }

void AppStyle::install()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || dynamic_cast<AppStyle *>(QApplication::style()))
        return;
    QApplication::setStyle(new AppStyle);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
        return;
    const QColor ground = widget ? widget->palette().color(widget->backgroundRole()) : option->palette.color(QPalette::Window);
    QColor outline = AppTheme::current().outline;
    if (!outline.isValid())
        outline = option->palette.color(QPalette::Text);
    if (!(option->state & State_Enabled))
        return; // a disabled box may fade
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(legibleOn(outline, ground, 3.0), 1.0));
    painter->setBrush(Qt::NoBrush);
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorRadioButton)
        painter->drawEllipse(box);
    else
        painter->drawRoundedRect(box, 2, 2);
    painter->restore();
}

} // namespace engine
