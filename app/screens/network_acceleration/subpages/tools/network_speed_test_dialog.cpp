#include "screens/network_acceleration/subpages/tools/network_speed_test_dialog.h"

#include "engine/dialogs.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/network_acceleration/subpages/tools/tool_frame.h"
#include "utils/log_categories.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"
#include "services/event_logging_service.h"
#include "services/proxy_service.h"
#include "utils/service_ports.h"
#include "utils/settings.h"
#include "utils/trusted_network_access_manager.h"
#include "utils/zorvProxyAdapter.h"

#include <QElapsedTimer>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

#include <QCoro/QCoroNetworkReply>

namespace {

using engine::t;
QString s(const char *key) { return t((QByteArray("network_acceleration.speed_test.") + key).constData()); }

// A request ended by a stop button or by closing the dialog: no error text.
struct SpeedTestCancelled : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};

QString mbps(double speed) { return QString::number(speed, 'f', 2) + QStringLiteral(" Mbps"); }

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

} // namespace

void NetworkSpeedTestDialog::CancelHandle::cancel()
{
    cancelled = true;
    if (reply)
        reply->abort();
}

const char *NetworkSpeedTestDialog::userAgent()
{
    return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36";
}

double NetworkSpeedTestDialog::megabitsPerSecond(qint64 bytes, qint64 elapsedMs)
{
    const double seconds = elapsedMs / 1000.0;
    return seconds > 0 ? bytes / seconds * 8 / 1000000.0 : 0;
}

NetworkSpeedTestDialog::NetworkSpeedTestDialog(bool fillWindow, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("NetworkSpeedTestDialog"));
    tools::styleSurface(this, fillWindow ? 0 : 16);
    if (!fillWindow)
        setFixedSize(720, 640);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    auto *header = new QHBoxLayout;
    header->addWidget(tools::markIcon(tools::speedTestMark(), 28, this));
    header->addWidget(tools::textLabel(s("title"), 20, true, this, QStringLiteral("speedTestTitle")), 1);
    m_badge = tools::textLabel(QString(), 12, false, this, QStringLiteral("speedTestBadge"));
    m_badge->setWordWrap(false);
    header->addWidget(m_badge);
    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("speedTestClose"));
    close->setFlat(true);
    icons::setIcon(close, QStringLiteral("close"), 20);
    engine::Dialogs::markCancel(close);
    connect(close, &QPushButton::clicked, this, [this] { engine::Dialogs::close(this); });
    header->addWidget(close);
    outer->addLayout(header);
    outer->addWidget(CardStyle::divider(this, CardStyle::kPaleGrey));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    QLabel *description = tools::textLabel(s("description"), 14, false, content, QStringLiteral("speedTestDescription"));
    description->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(CardStyle::grey().name()));
    layout->addWidget(description);
    auto *urlRow = new QHBoxLayout;
    auto *link = new QLabel(content);
    icons::setIcon(link, QStringLiteral("link"), 22);
    urlRow->addWidget(link);
    auto *urlColumn = new QVBoxLayout;
    urlColumn->addWidget(tools::textLabel(s("url_label"), 12, false, content));
    _urlController = new QLineEdit(content);
    _urlController->setObjectName(QStringLiteral("speedTestUrl"));
    _urlController->setPlaceholderText(s("url_hint"));
    urlColumn->addWidget(_urlController);
    urlRow->addLayout(urlColumn, 1);
    layout->addLayout(urlRow);
    m_start = new QPushButton(content);
    m_start->setObjectName(QStringLiteral("speedTestStart"));
    CardStyle::mainAction(m_start);
    layout->addWidget(m_start);

    m_progressPanel = new QWidget(content);
    auto *panel = new QVBoxLayout(m_progressPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    auto makeRow = [&](ProgressRow &row, const QString &title, const QColor &colour, const QString &name) {
        row.row = new QWidget(m_progressPanel);
        row.row->setObjectName(name);
        auto *rowLayout = new QVBoxLayout(row.row);
        auto *top = new QHBoxLayout;
        row.icon = tools::textLabel(QString(), 14, false, row.row);
        row.icon->setProperty("iconColour", colour);
        top->addWidget(row.icon);
        QLabel *titleLabel = tools::textLabel(title, 14, true, row.row, QStringLiteral("speedRowTitle"));
        titleLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colour.name()));
        top->addWidget(titleLabel, 1);
        row.speed = tools::textLabel(QString(), 14, true, row.row, QStringLiteral("speedRowSpeed"));
        top->addWidget(row.speed);
        row.stop = new QPushButton(s("stop"), row.row);
        row.stop->setObjectName(QStringLiteral("speedRowStop"));
        row.stop->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(tools::alertColour().name()));
        icons::setIcon(row.stop, QStringLiteral("stop"), 16, tools::alertColour());
        top->addWidget(row.stop);
        rowLayout->addLayout(top);
        row.bar = new QProgressBar(row.row);
        row.bar->setRange(0, 1000);
        row.bar->setTextVisible(false);
        rowLayout->addWidget(row.bar);
        row.percent = tools::textLabel(QString(), 12, false, row.row, QStringLiteral("speedRowPercent"));
        rowLayout->addWidget(row.percent);
        panel->addWidget(row.row);
        // The row's title decides which step its stop button ends.
        connect(row.stop, &QPushButton::clicked, this, [this, title] {
            if (title == s("direct_test"))
                _stopDirectTest();
            else if (title == s("proxy_test"))
                _stopProxyTest();
        });
    };
    makeRow(m_directRow, s("direct_test"), QColor(0x21, 0x96, 0xF3), QStringLiteral("speedDirectRow"));
    makeRow(m_proxyRow, s("proxy_test"), CardStyle::greenColour(), QStringLiteral("speedProxyRow"));
    m_status = tools::textLabel(QString(), 14, false, m_progressPanel, QStringLiteral("speedTestStatus"));
    m_status->setStyleSheet(QStringLiteral("QLabel { color: #2196F3; }"));
    panel->addWidget(m_status);
    layout->addWidget(m_progressPanel);

    m_error = tools::textLabel(QString(), 14, false, content, QStringLiteral("speedTestError"));
    m_error->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 8px; padding: 8px; }")
                               .arg(tools::alertColour().name()));
    layout->addWidget(m_error);

    m_results = new QWidget(content);
    m_results->setObjectName(QStringLiteral("speedTestResults"));
    auto *results = new QVBoxLayout(m_results);
    QLabel *heading = tools::textLabel(s("test_results"), 18, true, m_results);
    heading->setStyleSheet(QStringLiteral("QLabel { color: #2196F3; }"));
    results->addWidget(heading);
    m_directResult = tools::textLabel(QString(), 14, false, m_results, QStringLiteral("speedDirectResult"));
    results->addWidget(m_directResult);
    m_proxyResults = new QWidget(m_results);
    auto *proxyResults = new QVBoxLayout(m_proxyResults);
    proxyResults->setContentsMargins(0, 0, 0, 0);
    m_proxyResult = tools::textLabel(QString(), 14, false, m_proxyResults, QStringLiteral("speedProxyResult"));
    proxyResults->addWidget(m_proxyResult);
    m_compareBox = new QFrame(m_proxyResults);
    m_compareBox->setObjectName(QStringLiteral("speedCompare"));
    auto *compare = new QVBoxLayout(m_compareBox);
    m_compareLine = tools::textLabel(QString(), 14, true, m_compareBox, QStringLiteral("speedCompareLine"));
    m_compareDetail = tools::textLabel(QString(), 13, false, m_compareBox, QStringLiteral("speedCompareDetail"));
    m_compareAdvice = tools::textLabel(QString(), 13, false, m_compareBox, QStringLiteral("speedCompareAdvice"));
    compare->addWidget(m_compareLine);
    compare->addWidget(m_compareDetail);
    compare->addWidget(m_compareAdvice);
    proxyResults->addWidget(m_compareBox);
    results->addWidget(m_proxyResults);
    layout->addWidget(m_results);
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    connect(m_start, &QPushButton::clicked, this, [this] { _startSpeedTest(); });
    _loadSettings();
    _checkProxyStatus();
    refresh();
}

NetworkSpeedTestDialog::~NetworkSpeedTestDialog() { _cancelAllRequests(); }

void NetworkSpeedTestDialog::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Closing the dialog cancels both requests; a window minimised or hidden to the tray does not.
    if (tools::isClosed(this))
        _cancelAllRequests();
}

void NetworkSpeedTestDialog::_loadSettings()
{
    _urlController->setText(Setting::speedTestUrl.get());
}

void NetworkSpeedTestDialog::_checkProxyStatus() { _isProxyRunning = ProxyService::instance().isRunning(); }

void NetworkSpeedTestDialog::_cancelAllRequests()
{
    for (const auto &handle : {_directCancelToken, _proxyCancelToken})
        if (handle && !handle->cancelled)
            handle->cancel();
}

void NetworkSpeedTestDialog::completeRun()
{
    _isTestCompleted = true;
    _statusText = s("test_complete");
    _isTesting = false;
    refresh();
}

QCoro::Task<> NetworkSpeedTestDialog::_startSpeedTest()
{
    QPointer<NetworkSpeedTestDialog> self(this);
    EventLoggingService::instance().logEvent(QStringLiteral("speedtest"));
    const int run = ++m_run;
    _directCancelToken.reset();
    _proxyCancelToken.reset();
    _isTesting = true;
    _isTestCompleted = false;
    _errorMessage.clear();
    _proxyFailed = false;
    _directSpeed = _proxySpeed = 0;
    _directProgress = _proxyProgress = 0;
    _isDirectTesting = true;
    _isProxyTesting = false;
    _statusText = s("preparing");
    refresh();
    _statusText = s("testing_direct");
    refresh();
    try {
        try {
            co_await _testDirectSpeed();
        } catch (const SpeedTestCancelled &) {
            co_return;
        } catch (const std::exception &e) {
            if (!self || run != self->m_run)
                co_return;
            _isDirectTesting = false;
            _errorMessage = s("error_direct").replace(QStringLiteral("{error}"), QString::fromUtf8(e.what()));
            _isTesting = false;
            refresh();
            co_return;
        }
        if (!self || run != m_run)
            co_return;
        _isDirectTesting = false;
        _directProgress = 1;
        if (!_isProxyRunning) {
            completeRun();
            co_return;
        }
        _statusText = s("testing_proxy");
        _isProxyTesting = true;
        refresh();
        co_await runProxyStep();
    } catch (const std::exception &e) {
        if (!self || run != self->m_run)
            co_return;
        _errorMessage = s("error_general").replace(QStringLiteral("{error}"), QString::fromUtf8(e.what()));
        _statusText = s("test_complete");
        _isTesting = _isDirectTesting = _isProxyTesting = false;
        refresh();
    }
}

QCoro::Task<> NetworkSpeedTestDialog::runProxyStep()
{
    QPointer<NetworkSpeedTestDialog> self(this);
    const int run = m_run;
    try {
        co_await _testProxySpeed();
    } catch (const SpeedTestCancelled &) {
        co_return;
    } catch (const std::exception &e) {
        if (!self || run != self->m_run)
            co_return;
        _isProxyTesting = false;
        _errorMessage = s("error_proxy").replace(QStringLiteral("{error}"), QString::fromUtf8(e.what()));
        _isTesting = false;
        // What a failed download measured is no speed of the proxy.
        _proxySpeed = 0;
        _proxyFailed = true;
    }
    if (!self || run != m_run)
        co_return;
    _isProxyTesting = false;
    _proxyProgress = 1;
    completeRun();
}

QCoro::Task<> NetworkSpeedTestDialog::_testDirectSpeed() { co_await downloadStep(false); }
QCoro::Task<> NetworkSpeedTestDialog::_testProxySpeed() { co_await downloadStep(true); }

QCoro::Task<> NetworkSpeedTestDialog::downloadStep(bool proxy)
{
    QPointer<NetworkSpeedTestDialog> self(this);
    std::unique_ptr<QNetworkAccessManager> client;
    if (proxy) {
        const QString host = Setting::listenHost.get();
        const int port = ServicePorts::running().socks;
        QString error;
        client.reset(ZorvProxyAwareAdapter::makeSocksClient(host, port, &error));
        if (!client)
            throw std::runtime_error(error.toStdString());
    } else {
        client = std::make_unique<TrustedNetworkAccessManager>();
        client->setProxy(QNetworkProxy::NoProxy);
    }
    const int run = m_run;
    QElapsedTimer watch;
    watch.start();
    auto handle = std::make_shared<CancelHandle>();
    (proxy ? _proxyCancelToken : _directCancelToken) = handle;
    refresh();  // the row's stop button needs the handle

    const QString address = _urlController->text();
    if (proxy)
        qCInfo(lcUi).noquote() << QStringLiteral("开始代理下载测试文件: ") + address;
    const QUrl url(address, QUrl::StrictMode);
    if (address.trimmed().isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        throw std::runtime_error(QStringLiteral("Invalid URL: \"%1\"").arg(address).toStdString());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(userAgent()));
    request.setRawHeader("User-Agent", userAgent());
    request.setTransferTimeout(kReceiveTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(client->get(request));
    handle->reply = reply.get();
    // Only the length counts: the body is dropped as it arrives. Progress follows each
    // chunk: Qt's downloadProgress comes at most every 100 ms, so a download that stalls
    // just before its end would otherwise never show its last percent.
    auto received = std::make_shared<qint64>(0);
    QNetworkReply *raw = reply.get();
    const QElapsedTimer *clock = &watch;
    connect(raw, &QNetworkReply::readyRead, this, [this, raw, received, proxy, clock, handle, run] {
        *received += raw->readAll().size();
        if (!handle->cancelled && run == m_run)
            onProgress(proxy, *received, raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(), clock->elapsed());
    });
    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();
    const qint64 elapsedMs = watch.elapsed();
    *received += raw->readAll().size();
    if (!self || handle->cancelled || run != m_run)
        throw SpeedTestCancelled();
    if (raw->error() != QNetworkReply::NoError)
        throw std::runtime_error(raw->errorString().toStdString());
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        throw std::runtime_error(QStringLiteral("HTTP status %1").arg(status).toStdString());
    if (elapsedMs > 0 && *received > 0) {
        (proxy ? _proxySpeed : _directSpeed) = megabitsPerSecond(*received, elapsedMs);
    }
    if (proxy) {
        _proxyProgress = 1;
        _isProxyTesting = false;
    } else {
        _directProgress = 1;
        _isDirectTesting = false;
    }
    refresh();
}

void NetworkSpeedTestDialog::onProgress(bool proxy, qint64 received, qint64 total, qint64 elapsedMs)
{
    if (total <= 0)
        return;
    const double progress = double(received) / double(total);
    (proxy ? _proxyProgress : _directProgress) = progress;
    if (elapsedMs > 0)
        (proxy ? _proxySpeed : _directSpeed) = megabitsPerSecond(received, elapsedMs);
    if (progress >= 0.999 && (proxy ? _isProxyTesting : _isDirectTesting)) {
        // The rows move on at once; the run itself ends, and Start comes back, only with
        // the last bytes, so that no second run starts beside a download still running.
        if (proxy) {
            _isProxyTesting = false;
            _proxyProgress = 1;
            _statusText = s("test_complete");
        } else {
            _isDirectTesting = false;
            _directProgress = 1;
            if (_isProxyRunning) {
                _statusText = s("testing_proxy");
                _isProxyTesting = true;
            } else {
                _statusText = s("test_complete");
            }
        }
        refresh();
        return;
    }
    // Chunks come far more often than the step changes: only their figures are redrawn.
    refreshProgress();
}

void NetworkSpeedTestDialog::refreshProgress()
{
    auto figures = [](ProgressRow &row, bool running, double progress, double speed) {
        row.row->setVisible(running || progress > 0);
        row.speed->setText(mbps(speed));
        row.bar->setValue(int(std::lround(qBound(0.0, progress, 1.0) * 1000)));
        row.percent->setText(QString::number(progress * 100, 'f', 1) + QStringLiteral("%"));
    };
    figures(m_directRow, _isDirectTesting, _directProgress, _directSpeed);
    figures(m_proxyRow, _isProxyTesting, _proxyProgress, _proxySpeed);
    m_status->setText(_statusText);
}

void NetworkSpeedTestDialog::_stopDirectTest()
{
    if (!_directCancelToken || _directCancelToken->cancelled)
        return;
    _directCancelToken->cancel();
    _isDirectTesting = false;
    _directProgress = 1;
    if (_isProxyRunning) {
        _statusText = s("testing_proxy");
        _isProxyTesting = true;
        refresh();
        runProxyStep();
    } else {
        completeRun();
    }
}

void NetworkSpeedTestDialog::_stopProxyTest()
{
    if (!_proxyCancelToken || _proxyCancelToken->cancelled)
        return;
    _proxyCancelToken->cancel();
    _isProxyTesting = false;
    _proxyProgress = 1;
    completeRun();
}

void NetworkSpeedTestDialog::refresh()
{
    m_badge->setText(s(_isProxyRunning ? "proxy_enabled" : "proxy_disabled"));
    const QColor badge = _isProxyRunning ? CardStyle::greenColour() : CardStyle::orangeColour();
    m_badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 2px 8px; }")
                               .arg(engine::readableTextColour(badge).name(), badge.name()));
    icons::setLeadingIcon(m_badge, _isProxyRunning ? QStringLiteral("lock") : QStringLiteral("lock-open"), 14);
    m_start->setEnabled(!_isTesting);
    m_start->setText(_isTesting ? s("testing") : s("start_test"));
    icons::setIcon(m_start, _isTesting ? QStringLiteral("timer-sand") : QStringLiteral("play"), 18);

    m_progressPanel->setVisible(_isTesting);
    auto marks = [](ProgressRow &row, bool running, const std::shared_ptr<CancelHandle> &token) {
        icons::setIcon(row.icon, running ? QStringLiteral("download") : QStringLiteral("check"), 20,
                       row.icon->property("iconColour").value<QColor>());
        // A stop button without its step's handle would do nothing.
        row.stop->setVisible(running && token && !token->cancelled);
    };
    marks(m_directRow, _isDirectTesting, _directCancelToken);
    marks(m_proxyRow, _isProxyTesting, _proxyCancelToken);
    refreshProgress();

    m_error->setVisible(!_errorMessage.isEmpty());
    m_error->setText(_errorMessage);
    icons::setLeadingIcon(m_error, QStringLiteral("alert"), 18);

    m_results->setVisible(_isTestCompleted);
    m_directResult->setText(s("direct_speed") + QStringLiteral(": ") + mbps(_directSpeed));
    icons::setLeadingIcon(m_directResult, QStringLiteral("wifi"), 18);
    m_proxyResults->setVisible(_isProxyRunning && !_proxyFailed);
    m_proxyResult->setText(s("proxy_speed") + QStringLiteral(": ") + mbps(_proxySpeed));
    icons::setLeadingIcon(m_proxyResult, QStringLiteral("key"), 18);

    // _buildComparisonResult
    const double difference = _proxySpeed - _directSpeed;
    const double percent = _directSpeed > 0 ? difference / _directSpeed * 100 : 0;
    const bool faster = difference > 0;
    const QColor colour = faster ? CardStyle::greenColour() : CardStyle::orangeColour();
    m_compareBox->setStyleSheet(CardStyle::noticeFrameStyle(QStringLiteral("QFrame#speedCompare"), colour));
    QString verdict = faster ? s("proxy_faster") : s("proxy_slower");
    verdict.replace(QStringLiteral("{percent}"), QString::number(std::fabs(percent), 'f', 1));
    m_compareLine->setText(verdict);
    icons::setLeadingIcon(m_compareLine, faster ? QStringLiteral("trending-up") : QStringLiteral("trending-down"), 18);
    QString detail = faster ? s("proxy_faster_detail") : s("proxy_slower_detail");
    detail.replace(QStringLiteral("{difference}"), QString::number(std::fabs(difference), 'f', 2));
    m_compareDetail->setText(detail);
    m_compareAdvice->setText(faster ? s("proxy_recommendation_positive") : s("proxy_recommendation_negative"));
}
