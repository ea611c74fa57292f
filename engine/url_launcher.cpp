#include "engine/url_launcher.h"
#include "engine/log_categories.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>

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
        qCWarning(lcEngineDesktop, "cannot open: %s", qPrintable(url.toDisplayString()));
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

QCoro::Task<bool> UrlLauncher::openLocalAndWait(QString path, int timeoutMs)
{
    co_return co_await openAndWait(QUrl::fromLocalFile(path), LaunchMode::platformDefault, timeoutMs);
}

QCoro::Task<bool> UrlLauncher::openAndWait(QUrl url, LaunchMode mode, int timeoutMs)
{
    if (hook())
        co_return hook()(url, mode);
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qCWarning(lcEngineDesktop, "no xdg-open to open %s", qPrintable(path));
        co_return false;
    }
    // Owned by the application, not by this call: an opener still running at the
    // bound is not killed with it.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start();
    if (!co_await qCoro(process).waitForStarted(timeoutMs)) {
        qCWarning(lcEngineDesktop, "xdg-open did not start: %s", qPrintable(process->errorString()));
        process->deleteLater();
        co_return false;
    }
    // Awaited at once after the start, so the end cannot pass unseen.
    const auto finished = co_await qCoro(process, &QProcess::finished, std::chrono::milliseconds(timeoutMs));
    if (!finished) {
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return true;
    }
    const bool opened = std::get<1>(*finished) == QProcess::NormalExit && std::get<0>(*finished) == 0;
    if (!opened)
        qCWarning(lcEngineDesktop, "xdg-open could not open %s (exit %d)", qPrintable(path), process->exitCode());
    process->deleteLater();
    co_return opened;
}

void UrlLauncher::setLaunchHook(Hook h)
{
    hook() = std::move(h);
}

} // namespace engine
