#include "engine/startup_warmup.h"

#include "engine/theme.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <vector>

namespace engine {

namespace {

std::mutex g_workMutex;
std::vector<std::function<void()>> g_work;

} // namespace

void StartupWarmUp::addWork(std::function<void()> work)
{
    std::lock_guard lock(g_workMutex);
    g_work.push_back(std::move(work));
}

StartupWarmUp::StartupWarmUp()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(g_workMutex);
        work.swap(g_work);
    }
    // The font database's functions are safe from any thread, so this may run
    // beside the UI thread's first use.
    m_fonts = SideThread([work = std::move(work)] {
        // The theme's first step asks for the family that the application's font
        // names, and then for that family's own.
        concreteFontFamily(concreteFontFamily(QGuiApplication::font().family()));
        for (const auto &step : work)
            step();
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
