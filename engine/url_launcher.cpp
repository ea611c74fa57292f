#include "engine/url_launcher.h"

#include <QDesktopServices>
#include <cstdio>

namespace engine {

namespace {
UrlLauncher::Hook &hook()
{
    static UrlLauncher::Hook h;
    return h;
}
} // namespace

bool UrlLauncher::canLaunch(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    if (scheme == QLatin1String("file"))
        return !url.toLocalFile().isEmpty();
    return false;
}

bool UrlLauncher::launch(const QUrl &url, LaunchMode mode)
{
    if (!canLaunch(url)) {
        std::fprintf(stderr, "[UrlLauncher] cannot open: %s\n", qPrintable(url.toDisplayString()));
        return false;
    }
    if (hook())
        return hook()(url, mode);
    // Both modes end in the desktop's default handler: for web pages that is the browser.
    return QDesktopServices::openUrl(url);
}

void UrlLauncher::setLaunchHook(Hook h)
{
    hook() = std::move(h);
}

} // namespace engine
