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

QString UrlLauncher::desktopRefusedError()
{
    // The desktop says no more than that: xdg-open is missing, failed, or has no handler.
    return QStringLiteral("no program on this desktop opened it");
}

bool UrlLauncher::launch(const QUrl &url, LaunchMode mode, QString *error)
{
    if (!canLaunch(url)) {
        std::fprintf(stderr, "[UrlLauncher] cannot open: %s\n", qPrintable(url.toDisplayString()));
        if (error)
            *error = QStringLiteral("not an address the desktop opens");
        return false;
    }
    // Both modes end in the desktop's default handler: for web pages that is the browser.
    const bool opened = hook() ? hook()(url, mode) : QDesktopServices::openUrl(url);
    if (!opened && error)
        *error = desktopRefusedError();
    return opened;
}

void UrlLauncher::setLaunchHook(Hook h)
{
    hook() = std::move(h);
}

} // namespace engine
