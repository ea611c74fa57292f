#pragma once
// The ring that marks the widget with the keyboard focus, the same for every
// widget whatever paints it (the style, a style sheet or its own paint event):
// once the keyboard has moved the focus in a window (Tab, the arrows), the
// focused widget gets a ring in a colour that stands out at least 3:1 from the
// ground around it. The ring lies outside the widget where its parent has room
// for it, else just inside its edge (a scroll area, a widget flush with its
// parent's edge). Only one widget has the focus, so one ring serves the app.
#include "engine/export.h"
#include <QColor>

class QWidget;

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class FocusRing {
public:
    static constexpr int kWidth = 2; // the ring's line
    static constexpr int kGap = 1;   // between the ring and the widget it marks outside

    // Follows the application's focus from now on; more calls change nothing.
    static void install();
    // The ring's colour on that ground: the theme's primary colour, or the nearest
    // shade of it that stands out 3:1 from the ground.
    static QColor colour(const QColor &ground);
    // The widget draws its focus itself (a round button draws a round ring): the ring leaves it out.
    static void setDrawsOwnFocus(QWidget *widget, bool own = true);
    // Whether widget should show its focus now: it has the focus and its window
    // has been steered from the keyboard.
    static bool shows(const QWidget *widget);
    // The widget the ring marks now, or nullptr while it is hidden.
    static QWidget *marked();
};

} // namespace engine

QUORVIX_ENGINE_API_END
