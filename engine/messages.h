#pragma once
// Short messages over the main window: toasts (a text centred near the bottom)
// and bottom messages (a line along the bottom edge). Each kind shows one
// message at a time: a new one replaces the one still shown.
#include "engine/export.h"
#include <QColor>
#include <QPixmap>
#include <QString>

class QWidget;

QUORVIX_ENGINE_API_BEGIN

namespace engine {

inline constexpr int kToastMs = 2000;
// A plain bottom message whose caller names no time stays 4 s; a titled one 3 s.
inline constexpr int kBottomMessageMs = 4000;
inline constexpr int kTitledMessageMs = 3000;

// A message may lead with an icon ("<label name>Icon"): the pixmap's shape,
// drawn in the message's text colour, so it follows a restyled message.
class Messages {
public:
    // objectName "toast"; its text label "toastText".
    static QWidget *showToast(const QString &text, int durationMs = kToastMs, const QPixmap &icon = {});
    // objectName "bottomMessage"; its text label "bottomMessageText". Errors show in the theme's error colour.
    static QWidget *showBottomMessage(const QString &text, bool isError = false, int durationMs = kBottomMessageMs,
                                      const QPixmap &icon = {});
    // objectName "titledMessage"; labels "titledMessageTitle" (bold) and "titledMessageText".
    // Light grey unless a background is given. The icon leads the title, or the
    // text when the title is empty (the empty title is then not shown).
    static QWidget *showTitledMessage(const QString &title, const QString &message, const QColor &background = {},
                                      int durationMs = kTitledMessageMs, const QPixmap &icon = {});
    static void clearAll();
};

} // namespace engine

QUORVIX_ENGINE_API_END
