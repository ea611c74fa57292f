// The entry points of the host module, which the Quorvix program loads on a
// worker thread while its main thread builds the application object.
#include "host/host_main.h"

#include "engine/startup_warmup.h"
#include "engine/view_controller.h"

#include <QtGlobal>

// Loads the App library (running its own preload) and sets up the font
// configuration and the TLS library, so the main thread finds them ready. Safe
// before the application object exists.
extern "C" Q_DECL_EXPORT void quorvix_host_preload()
{
    engine::ViewController::preloadLibrary();
    engine::StartupWarmUp::beforeApplication();
}

// Runs the host; the application object must exist.
extern "C" Q_DECL_EXPORT int quorvix_host_main() { return runHost(); }
