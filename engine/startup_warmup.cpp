#include "engine/startup_warmup.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

#include <fontconfig/fontconfig.h>

namespace engine {

StartupWarmUp::StartupWarmUp()
{
    // The font database's functions are safe from any thread, so this may run
    // beside the UI thread's first use.
    m_fonts = std::thread([] {
        QFontDatabase::families();
        QFontMetrics(QGuiApplication::font()).horizontalAdvance(QLatin1Char('x'));
    });
}

void StartupWarmUp::beforeApplication() { FcInit(); }

StartupWarmUp::~StartupWarmUp() { wait(); }

void StartupWarmUp::wait()
{
    if (m_fonts.joinable())
        m_fonts.join();
}

} // namespace engine
