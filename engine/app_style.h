#pragma once
// The application's style: the platform's (Fusion on Linux), with the boxes of
// check boxes and radio buttons outlined in a colour that stands out at least
// 3:1 from the ground they sit on, ticked or not, in every theme (Fusion draws
// them in a shade of the window's colour, which in a dark theme is all but
// invisible).
#include "engine/export.h"
#include <QProxyStyle>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class AppStyle : public QProxyStyle {
public:
    AppStyle();
    // Makes it the application's style, once; later calls change nothing.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

} // namespace engine

QUORVIX_ENGINE_API_END
