#pragma once
// Short messages over the main window: toasts (a text centred near the bottom)
// and bottom messages (a line along the bottom edge). Each kind shows one
// message at a time: a new one replaces the one still shown.
#include <QColor>
#include <QString>

class QWidget;

namespace engine {

inline constexpr int kToastMs = 2000;
inline constexpr int kBottomMessageMs = 2000;
inline constexpr int kTitledMessageMs = 3000;

class Messages {
public:
    // objectName "toast"; its text label "toastText".
    static QWidget *showToast(const QString &text, int durationMs = kToastMs);
    // objectName "bottomMessage"; its text label "bottomMessageText". Errors show in the theme's error colour.
    static QWidget *showBottomMessage(const QString &text, bool isError = false, int durationMs = kBottomMessageMs);
    // objectName "titledMessage"; labels "titledMessageTitle" (bold) and "titledMessageText".
    // Light grey unless a background is given.
    static QWidget *showTitledMessage(const QString &title, const QString &message, const QColor &background = {},
                                      int durationMs = kTitledMessageMs);
    static void clearAll();
};

} // namespace engine
