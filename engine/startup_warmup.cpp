#include "engine/startup_warmup.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <vector>

namespace engine {

namespace {

std::mutex g_fontWorkMutex;
std::vector<std::function<void()>> g_fontWork;

} // namespace

void StartupWarmUp::addFontWork(std::function<void()> work)
{
    std::lock_guard lock(g_fontWorkMutex);
    g_fontWork.push_back(std::move(work));
}

StartupWarmUp::StartupWarmUp()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(g_fontWorkMutex);
        work.swap(g_fontWork);
    }
    // The font database's functions are safe from any thread, so this may run
    // beside the UI thread's first use.
    m_fonts = std::thread([work = std::move(work)] {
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
