#include "utils/outside_url.h"

#include "engine/messages.h"
#include "engine/url_launcher.h"
#include "utils/log_categories.h"

#include <QDebug>

namespace OutsideUrl {

QString refusedMessage() { return QStringLiteral("Only web links (http, https) can be opened"); }

bool isAllowed(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

namespace {

// The gate both opens share: the address when allowed, otherwise an empty one,
// logged and told to the user.
QUrl allowedUrl(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (isAllowed(url))
        return url;
    qCWarning(lcBrowser).noquote() << QStringLiteral("refused: ") + address.left(200);
    engine::Messages::showBottomMessage(refusedMessage(), true);
    return {};
}

} // namespace

Result open(const QString &address, QString *error)
{
    const QUrl url = allowedUrl(address);
    if (url.isEmpty())
        return Result::refused;
    return engine::UrlLauncher::launch(url, engine::LaunchMode::externalBrowser, error) ? Result::opened : Result::failed;
}

QCoro::Task<Result> openAndWait(QString address)
{
    const QUrl url = allowedUrl(address);
    if (url.isEmpty())
        co_return Result::refused;
    co_return co_await engine::UrlLauncher::openAndWait(url, engine::LaunchMode::externalBrowser) ? Result::opened : Result::failed;
}

} // namespace OutsideUrl
