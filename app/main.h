#pragma once
// The app library's entry point and its root application object.
#include <QCoro/QCoroTask>
#include <QStackedWidget>

// Brings the process-wide pieces up in a fixed order, each awaited, then runs MyApp.
QCoro::Task<> appMain();

// The root application: holds the home screen and applies the root options
// (title, locale, themes) that the controllers give it.
class MyApp : public QStackedWidget {
    Q_OBJECT
public:
    MyApp();

    // Shows the root in the window; the account check follows the first frame.
    void run();

private:
    void initState();
};

extern "C" Q_DECL_EXPORT void quorvix_app_main();
// Work that may run ahead of the start, on the host's worker while the
// application object is being built: the start locale's table, the icon font.
extern "C" Q_DECL_EXPORT void quorvix_app_preload();
