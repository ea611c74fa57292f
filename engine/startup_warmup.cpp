#include "engine/startup_warmup.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

namespace engine {

StartupWarmUp::StartupWarmUp()
{
    // The font database's functions are safe from any thread.
    m_fonts = std::thread([] {
        QFontDatabase::families();
        QFontMetrics(QGuiApplication::font()).horizontalAdvance(QLatin1Char('x'));
    });
}

StartupWarmUp::~StartupWarmUp() { wait(); }

void StartupWarmUp::wait()
{
    if (m_fonts.joinable())
        m_fonts.join();
}

} // namespace engine
