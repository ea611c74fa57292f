#include "screens/network_acceleration/subpages/tools/diagnostic_dialog.h"

#include "engine/system_paths.h"
#include "engine/translations.h"
#include "screens/home_page/screen_waits.h"
#include "screens/network_acceleration/subpages/tools/tool_frame.h"
#include "services/auth_service.h"
#include "services/event_logging_service.h"
#include "utils/log_categories.h"
#include "utils/settings.h"
#include "utils/ip_util.h"
#include "utils/server_core_manage.h"
#include "widgets/icons.h"
#include "widgets/markdown_spinner.h"
#include "utils/tcp_connect.h"
#include "widgets/card_style.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkProxy>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include <QCoro/QCoroAbstractSocket>

namespace {

using engine::t;
QString d(const char *key) { return t((QByteArray("network_acceleration.diagnostic.") + key).constData()); }

QString orUnknown(const QVariantMap &map, const char *key, const QString &fallback = QStringLiteral("Unknown"))
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return v.isValid() && !v.isNull() ? v.toString() : fallback;
}

const char *const kItemKeys[] = {"items.network", "items.service", "items.current_server", "items.system_permission",
                                 "items.member_system"};

constexpr int kStepPauseMs = 1000;

} // namespace

QString DiagnosticDialog::helperToolPath()
{
    return engine::systemPath(QStringLiteral("/Library/Application Support/Morvane/kestro"));
}

DiagnosticDialog::DiagnosticDialog(bool fillWindow, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("DiagnosticDialog"));
    tools::styleSurface(this, fillWindow ? 0 : 16);
    if (!fillWindow)
        setFixedSize(720, 640);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addLayout(tools::headerRow(this, tools::diagnosticMark(), d("title"), QStringLiteral("diagnosticTitle"),
                                       QStringLiteral("diagnosticClose")));
    layout->addWidget(CardStyle::divider(this, CardStyle::kPaleGrey));
    m_views = new QStackedWidget(this);
    layout->addWidget(m_views, 1);

    auto *confirm = new QWidget(m_views);
    auto *confirmLayout = new QVBoxLayout(confirm);
    confirmLayout->setAlignment(Qt::AlignCenter);
    confirmLayout->addWidget(tools::markIcon({QStringLiteral("information-outline"), QColor(0x21, 0x96, 0xF3)}, 64, confirm));
    QLabel *ctitle = tools::textLabel(d("confirmation_title"), 24, true, confirm, QStringLiteral("diagnosticConfirmTitle"));
    ctitle->setAlignment(Qt::AlignCenter);
    confirmLayout->addWidget(ctitle);
    QLabel *cmsg = tools::textLabel(d("confirmation_message"), 16, false, confirm, QStringLiteral("diagnosticConfirmMessage"));
    cmsg->setAlignment(Qt::AlignCenter);
    confirmLayout->addWidget(cmsg);
    auto *start = new QPushButton(d("start_diagnostic"), confirm);
    start->setObjectName(QStringLiteral("diagnosticStart"));
    CardStyle::mainAction(start);
    confirmLayout->addWidget(start, 0, Qt::AlignCenter);
    m_views->addWidget(confirm);

    auto *run = new QWidget(m_views);
    auto *runLayout = new QVBoxLayout(run);
    m_heading = tools::textLabel(QString(), 18, true, run, QStringLiteral("diagnosticHeading"));
    runLayout->addWidget(m_heading);
    m_progress = new QProgressBar(run);
    m_progress->setObjectName(QStringLiteral("diagnosticProgress"));
    m_progress->setRange(0, kTotalSteps);
    m_progress->setTextVisible(false);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; height: 6px; }"
                                             "QProgressBar::chunk { background: %2; }").arg(CardStyle::kPaleGrey, CardStyle::kGreen));
    runLayout->addWidget(m_progress);
    auto *scroll = new QScrollArea(run);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    auto *listLayout = new QVBoxLayout(list);
    for (int i = 0; i < kTotalSteps; ++i) {
        StepView view;
        view.card = new QFrame(list);
        view.card->setObjectName(QStringLiteral("diagnosticStep%1").arg(i));
        view.card->setStyleSheet(CardStyle::cardFrameStyle(QStringLiteral("QFrame#") + view.card->objectName(), 8, CardStyle::kPaleGrey));
        auto *cardLayout = new QVBoxLayout(view.card);
        auto *row = new QHBoxLayout;
        row->addWidget(tools::textLabel(d(kItemKeys[i]), 14, true, view.card, QStringLiteral("diagnosticStepName")), 1);
        view.spinner = new MarkdownSpinner(view.card);
        view.spinner->setObjectName(QStringLiteral("diagnosticStepSpinner"));
        view.spinner->setFixedSize(18, 18);
        row->addWidget(view.spinner);
        view.mark = tools::textLabel(QString(), 14, false, view.card, QStringLiteral("diagnosticStepMark"));
        row->addWidget(view.mark);
        view.toggle = new QToolButton(view.card);
        view.toggle->setObjectName(QStringLiteral("diagnosticStepToggle"));
        view.toggle->setAutoRaise(true);
        row->addWidget(view.toggle);
        cardLayout->addLayout(row);
        view.details = tools::textLabel(QString(), 13, false, view.card, QStringLiteral("diagnosticStepDetails"));
        cardLayout->addWidget(view.details);
        connect(view.toggle, &QToolButton::clicked, this, [this, i] {
            m_steps[i].expanded = !m_steps[i].expanded;
            refresh();
        });
        listLayout->addWidget(view.card);
        m_steps.append(view);
    }
    m_summary = tools::textLabel(QString(), 16, true, list, QStringLiteral("diagnosticSummary"));
    m_summary->setAlignment(Qt::AlignCenter);
    listLayout->addWidget(m_summary);
    listLayout->addStretch(1);
    scroll->setWidget(list);
    runLayout->addWidget(scroll, 1);
    m_restart = new QPushButton(d("restart_diagnostic"), run);
    m_restart->setObjectName(QStringLiteral("diagnosticRestart"));
    CardStyle::mainAction(m_restart);
    runLayout->addWidget(m_restart, 0, Qt::AlignCenter);
    m_views->addWidget(run);

    connect(start, &QPushButton::clicked, this, [this] {
        hasStarted = true;
        isDiagnosing = true;
        _startDiagnosis();
    });
    connect(m_restart, &QPushButton::clicked, this, [this] {
        hasStarted = true;
        isDiagnosing = true;
        isComplete = false;
        resetResults();
        currentStep = 0;
        for (StepView &view : m_steps)
            view.expanded = false;
        _startDiagnosis();
    });
    refresh();
}

bool DiagnosticDialog::closed(const QPointer<DiagnosticDialog> &dialog) { return tools::isClosed(dialog); }

void DiagnosticDialog::resetResults()
{
    networkOk = serviceOk = systemPermissionOk = backendOk = currentServerOk = false;
    networkDetails.clear();
    serviceDetails.clear();
    systemPermissionDetails.clear();
    backendDetails.clear();
    currentServerDetails.clear();
}

bool DiagnosticDialog::flagOf(int step) const
{
    const bool flags[] = {networkOk, serviceOk, currentServerOk, systemPermissionOk, backendOk};
    return flags[step];
}

QString DiagnosticDialog::detailsOf(int step) const
{
    const QString details[] = {networkDetails, serviceDetails, currentServerDetails, systemPermissionDetails, backendDetails};
    return details[step];
}

void DiagnosticDialog::refresh()
{
    m_views->setCurrentIndex(hasStarted ? 1 : 0);
    m_heading->setVisible(isDiagnosing || isComplete);
    if (isDiagnosing)
        m_heading->setText(d("in_progress") + QStringLiteral(" (") + QString::number(currentStep + 1) + QStringLiteral(" ") +
                           d("of_total_steps") + QStringLiteral(" ") + QString::number(totalSteps) + QStringLiteral(")"));
    else if (isComplete)
        m_heading->setText(d("complete"));
    m_progress->setVisible(isDiagnosing);
    m_progress->setValue(qBound(0, currentStep + 1, kTotalSteps));
    for (int i = 0; i < m_steps.size(); ++i) {
        StepView &view = m_steps[i];
        view.card->setVisible(currentStep >= i || !isDiagnosing);
        const bool spinning = isDiagnosing && currentStep == i && !flagOf(i);
        view.toggle->setVisible(!spinning);
        icons::setIcon(view.toggle, view.expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), 20);
        view.spinner->setVisible(spinning);
        if (spinning) {
            view.mark->setText(d("diagnosing"));
        } else {
            const bool ok = flagOf(i);
            icons::setIcon(view.mark, ok ? QStringLiteral("check-circle") : QStringLiteral("close-circle"), 20,
                           ok ? CardStyle::greenColour() : tools::alertColour());
        }
        const QString details = detailsOf(i);
        view.details->setText(details.isEmpty() ? d("no_details") : details);
        view.details->setVisible(!spinning && view.expanded);
    }
    const bool allOk = networkOk && serviceOk && systemPermissionOk && backendOk && currentServerOk;
    m_summary->setVisible(isComplete);
    m_summary->setText(allOk ? d("all_tests_passed") : d("problems_detected"));
    m_summary->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 8px; padding: 12px; }")
                                 .arg((allOk ? CardStyle::greenColour() : tools::alertColour()).name()));
    m_restart->setVisible(isComplete);
}

QCoro::Task<> DiagnosticDialog::_startDiagnosis()
{
    QPointer<DiagnosticDialog> self(this);
    currentStep = -1;
    resetResults();
    isDiagnosing = true;
    isComplete = false;
    refresh();
    co_await _checkNetworkConnection();
    if (closed(self))
        co_return;
    co_await _checkServiceAvailability();
    if (closed(self))
        co_return;
    co_await _checkCurrentServerAvailability();
    if (closed(self))
        co_return;
    co_await _checkSystemPermission();
    if (closed(self))
        co_return;
    co_await _checkMemberSystemAvailability();
    if (closed(self))
        co_return;
    isDiagnosing = false;
    isComplete = true;
    refresh();
    EventLoggingService::instance().logEvent(QStringLiteral("diagnosis"));
}

QCoro::Task<> DiagnosticDialog::_checkNetworkConnection()
{
    QPointer<DiagnosticDialog> self(this);
    currentStep = 0;
    networkDetails.clear();
    refresh();
    const QString url = Setting::getIpUrlDefault.get();
    const IpInfoResult info = co_await IpUtil::getIpInfo(0, nullptr, url);
    if (closed(self))
        co_return;
    if (info.value(QStringLiteral("success")).toBool()) {
        networkOk = true;
        networkDetails = d("network_connected").replace(QStringLiteral("{ip}"), orUnknown(info, "ip"));
    } else {
        networkOk = false;
        networkDetails = d("network_connection_failed")
                             .replace(QStringLiteral("{status}"), QStringLiteral("500"))
                             .replace(QStringLiteral("{error}"), QStringLiteral("Request error."));
    }
    refresh();
    co_await sleepMs(kStepPauseMs);
}

QCoro::Task<> DiagnosticDialog::_checkServiceAvailability()
{
    QPointer<DiagnosticDialog> self(this);
    currentStep = 1;
    serviceDetails.clear();
    refresh();
    QString details;
    bool pass = true;
    try {
        ServerList servers = co_await ServerCoreManager::getAllServersList();
        if (closed(self))
            co_return;
        if (servers.isEmpty()) {
            serviceOk = false;
            serviceDetails = d("service_unavailable");
            refresh();
            co_await sleepMs(kStepPauseMs);
            co_return;
        }
        auto idOf = [](const ServerRecord &r) { return r.value(QStringLiteral("id")).toString().toLongLong(); };
        std::stable_sort(servers.begin(), servers.end(),
                         [&](const ServerRecord &a, const ServerRecord &b) { return idOf(a) < idOf(b); });
        QStringList lines;
        int successes = 0;
        for (const ServerRecord &server : servers) {
            if (successes >= 3) {
                pass = true;
                break;
            }
            const QString name = orUnknown(server, "namecn");
            try {
                const QVariantMap reply = co_await _testServerConnection(server);
                if (closed(self))
                    co_return;
                if (reply.value(QStringLiteral("success")).toBool()) {
                    lines.append(d("server_connected")
                                     .replace(QStringLiteral("{name}"), name)
                                     .replace(QStringLiteral("{time}"), orUnknown(reply, "responseTime", QStringLiteral("0"))));
                    ++successes;
                } else {
                    pass = false;
                    lines.append(d("server_connection_failed").replace(QStringLiteral("{name}"), name));
                }
            } catch (const std::exception &e) {
                pass = false;
                lines.append(d("server_connection_error")
                                 .replace(QStringLiteral("{name}"), name)
                                 .replace(QStringLiteral("{error}"), QString::fromUtf8(e.what())));
            }
        }
        serviceOk = pass;
        details = lines.join(QLatin1Char('\n'));
        serviceDetails = details;
    } catch (const std::exception &e) {
        if (closed(self))
            co_return;
        serviceOk = false;
        serviceDetails = d("service_error").replace(QStringLiteral("{error}"), QString::fromUtf8(e.what()));
    }
    refresh();
    co_await sleepMs(kStepPauseMs);
}

QCoro::Task<> DiagnosticDialog::_checkCurrentServerAvailability()
{
    QPointer<DiagnosticDialog> self(this);
    currentStep = 2;
    currentServerDetails.clear();
    refresh();
    ServerRecord server;
    try {
        server = co_await ServerCoreManager::getCurrentServer();
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "Reading the selected server failed:" << e.what();
    }
    if (closed(self))
        co_return;
    if (server.isEmpty()) {
        currentServerOk = false;
        currentServerDetails = d("current_server_unavailable");
    } else {
        const QVariantMap reply = co_await _testServerConnection(server);
        if (closed(self))
            co_return;
        const QString n = d("current_server").replace(QStringLiteral("{name}"), orUnknown(server, "namecn"));
        const QVariant success = reply.value(QStringLiteral("success"));
        if (success.metaType().id() != QMetaType::Bool) {
            currentServerOk = false;
            currentServerDetails = d("current_server_error").replace(QStringLiteral("{error}"), QStringLiteral("success is not a boolean"));
        } else if (success.toBool()) {
            currentServerOk = true;
            currentServerDetails = n + QStringLiteral(" ") +
                                   d("current_server_connected").replace(QStringLiteral("{time}"), orUnknown(reply, "responseTime", QStringLiteral("0")));
        } else {
            currentServerOk = false;
            currentServerDetails = n + QStringLiteral(" ") + d("current_server_connection_failed");
        }
    }
    refresh();
    co_await sleepMs(kStepPauseMs);
}

QCoro::Task<> DiagnosticDialog::_checkSystemPermission()
{
    currentStep = 3;
    systemPermissionDetails.clear();
    systemPermissionOk = QFile::exists(helperToolPath());
    systemPermissionDetails = systemPermissionOk ? d("system_permission_granted") : d("system_permission_denied");
    refresh();
    co_await sleepMs(kStepPauseMs);
}

QCoro::Task<> DiagnosticDialog::_checkMemberSystemAvailability()
{
    QPointer<DiagnosticDialog> self(this);
    currentStep = 4;
    backendDetails.clear();
    refresh();
    QVariantMap reply;
    QString failure;
    try {
        reply = co_await AuthService::instance().testApiConnection();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (closed(self))
        co_return;
    if (!failure.isEmpty()) {
        backendOk = false;
        backendDetails = d("member_system_error").replace(QStringLiteral("{error}"), failure);
    } else if (reply.value(QStringLiteral("success")).toBool()) {
        backendOk = true;
        backendDetails = d("member_system_available").replace(QStringLiteral("{status}"), orUnknown(reply, "statusCode", QStringLiteral("200")));
    } else {
        backendOk = false;
        backendDetails = d("member_system_unavailable")
                             .replace(QStringLiteral("{status}"), orUnknown(reply, "statusCode"))
                             .replace(QStringLiteral("{error}"), orUnknown(reply, "error"));
    }
    refresh();
    co_await sleepMs(kStepPauseMs);
}

QCoro::Task<QVariantMap> DiagnosticDialog::_testServerConnection(ServerRecord server)
{
    try {
        const QString host = co_await ServerCoreManager::getServerDomainWithSrv(server);
        bool ok = false;
        int port = server.value(QStringLiteral("port")).toString().toInt(&ok);
        if (!ok)
            port = 443;
        const int elapsed = co_await _testTcpConnection(host, port);
        co_return QVariantMap{{QStringLiteral("success"), elapsed >= 1}, {QStringLiteral("responseTime"), elapsed}};
    } catch (const std::exception &e) {
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), QString::fromUtf8(e.what())}};
    }
}

QCoro::Task<int> DiagnosticDialog::_testTcpConnection(QString host, int port)
{
    QElapsedTimer watch;
    watch.start();
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    const bool connected = co_await TcpConnect::connectWithin(&socket, host, port, kConnectTimeoutMs);
    if (!connected)
        co_return 0;
    // A connect inside the first millisecond (a server on this machine) is still a connect.
    const int elapsed = int(qMax<qint64>(1, watch.elapsed()));
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(socket).waitForDisconnected(std::chrono::milliseconds(kConnectTimeoutMs));
    qCInfo(lcUi).noquote() << "TCP connection to " + host + ":" + QString::number(port) + " successful, response time: " +
                             QString::number(elapsed) + " ms";
    co_return elapsed;
}
