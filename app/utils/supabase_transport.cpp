#include "utils/supabase_transport.h"

#include "utils/endpoints.h"
#include "utils/ip_util.h"
#include "utils/trusted_network_access_manager.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

bool hasHeader(const HttpFetchRequest &request, const QByteArray &name)
{
    for (const auto &h : request.headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

SupabaseTransport::SupabaseTransport(QString anonKey)
    : m_anonKey(std::move(anonKey)), m_client(std::make_unique<TrustedNetworkAccessManager>())
{
}

SupabaseTransport::~SupabaseTransport() = default;

int SupabaseTransport::callBoundMs()
{
    bool ok = false;
    const int ms = Endpoints::get(QStringLiteral("accountCallBoundMs")).toInt(&ok);
    return ok && ms > 0 ? ms : kCallBoundMs;
}

int SupabaseTransport::msLeft(const QDeadlineTimer &deadline)
{
    if (deadline.isForever())
        return std::numeric_limits<int>::max();
    return int(std::clamp<qint64>(deadline.remainingTime(), 1, std::numeric_limits<int>::max()));
}

QCoro::Task<HttpFetchResult> SupabaseTransport::send(std::shared_ptr<SupabaseTransport> transport,
                                                     HttpFetchRequest request, int timeoutMs)
{
    const QByteArray key = transport->m_anonKey.toUtf8();
    if (!hasHeader(request, "apikey"))
        request.headers.append(qMakePair(QByteArray("apikey"), key));
    if (!hasHeader(request, "Authorization"))
        request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + key));
    co_return co_await fetchWithin(transport->m_client.get(), std::move(request), timeoutMs);
}

QCoro::Task<HttpFetchResult> SupabaseTransport::fetchWithin(QNetworkAccessManager *client, HttpFetchRequest request,
                                                            int totalMs)
{
    IpLookupCancelToken deadline;
    QTimer timer;
    timer.setSingleShot(true);
    bool expired = false;
    QObject::connect(&timer, &QTimer::timeout, &deadline, [&expired, &deadline] {
        expired = true;
        deadline.cancel();
    });
    // The caller's own token still cancels the request.
    const QPointer<IpLookupCancelToken> caller = request.cancelToken;
    if (caller)
        QObject::connect(caller, &IpLookupCancelToken::cancelled, &deadline, &IpLookupCancelToken::cancel);
    request.cancelToken = &deadline;
    if (caller && caller->isCancelled())
        deadline.cancel();
    if (totalMs > 0)
        timer.start(totalMs);
    HttpFetchResult result = co_await zorvFetchOn(client, std::move(request));
    timer.stop();
    if (expired) {
        result.cancelled = false;
        result.timedOut = true;
        result.status = 0;
        result.error = QStringLiteral("No answer within %1 ms").arg(totalMs);
    }
    co_return result;
}
