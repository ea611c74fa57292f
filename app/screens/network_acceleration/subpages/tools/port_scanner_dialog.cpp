#include "screens/network_acceleration/subpages/tools/port_scanner_dialog.h"

#include "engine/dialogs.h"
#include "engine/translations.h"
#include "screens/network_acceleration/subpages/tools/tool_frame.h"
#include "services/event_logging_service.h"
#include "utils/port_number.h"
#include "engine/theme.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"
#include "utils/tcp_connect.h"

#include <QCheckBox>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <deque>


namespace {

using engine::t;

// A port in 1..65535, or 0.
int parsePort(const QString &text) { return PortNumber::parseUsable(text).value_or(0); }

QCoro::Task<> _checkPort(QPointer<PortScannerDialog> dialog, std::shared_ptr<PortScannerDialog::ScanRun> run,
                         QString host, int port)
{
    bool open = false;
    {
        // Direct to the host, never through the proxy.
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        open = co_await TcpConnect::connectWithin(&socket, host, port, PortScannerDialog::kConnectTimeoutMs);
        socket.abort();
    }
    ++run->finished;
    if (dialog)
        dialog->probeFinished(port, open && !run->stopRequested);
}

QLabel *scanFieldLabel(const QString &text, QWidget *parent) { return tools::textLabel(text, 14, false, parent); }

QPushButton *button(const QString &icon, const QString &text, const QString &name, QWidget *parent,
                    const QColor &colour = QColor())
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    icons::setIcon(b, icon, 18, colour);
    return b;
}

} // namespace

QString PortScannerDialog::serviceName(int port)
{
    switch (port) {
    case 21: return QStringLiteral("FTP");
    case 22: return QStringLiteral("SSH");
    case 23: return QStringLiteral("Telnet");
    case 25: return QStringLiteral("SMTP");
    case 53: return QStringLiteral("DNS");
    case 80: return QStringLiteral("HTTP");
    case 110: return QStringLiteral("POP3");
    case 143: return QStringLiteral("IMAP");
    case 443: return QStringLiteral("HTTPS");
    case 465: return QStringLiteral("SMTPS");
    case 587: return QStringLiteral("SMTP");
    case 993: return QStringLiteral("IMAPS");
    case 995: return QStringLiteral("POP3S");
    case 3306: return QStringLiteral("MySQL");
    case 3389: return QStringLiteral("RDP");
    case 5432: return QStringLiteral("PostgreSQL");
    case 8080: return QStringLiteral("HTTP Proxy");
    case 8443: return QStringLiteral("HTTPS Alt");
    default: return QString();
    }
}

PortScannerDialog::PortScannerDialog(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("PortScannerDialog"));
    tools::styleSurface(this, 16);
    setFixedWidth(600);
    setMinimumHeight(420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addLayout(tools::headerRow(this, tools::portScanMark(), t("network_acceleration.port_scanner.title"),
                                       QStringLiteral("portScannerTitle"), QStringLiteral("portScannerClose")));
    layout->addWidget(CardStyle::divider(this, CardStyle::kPaleGrey));
    m_views = new QStackedWidget(this);
    layout->addWidget(m_views, 1);

    // Form
    auto *form = new QWidget(m_views);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->addWidget(scanFieldLabel(t("network_acceleration.port_scanner.host"), form));
    m_hostInput = new QLineEdit(form);
    m_hostInput->setObjectName(QStringLiteral("portScanHost"));
    m_hostInput->setPlaceholderText(t("network_acceleration.port_scanner.host_placeholder"));
    formLayout->addWidget(m_hostInput);
    auto *rangeRow = new QHBoxLayout;
    m_rangeBox = new QCheckBox(t("network_acceleration.port_scanner.range_mode"), form);
    m_rangeBox->setObjectName(QStringLiteral("portScanRangeMode"));
    rangeRow->addWidget(m_rangeBox);
    m_rangeInfo = new QLabel(form);
    m_rangeInfo->setObjectName(QStringLiteral("portScanRangeInfo"));
    icons::setIcon(m_rangeInfo, QStringLiteral("information-outline"), 18);
    rangeRow->addWidget(m_rangeInfo);
    rangeRow->addStretch(1);
    formLayout->addLayout(rangeRow);
    auto *ports = new QHBoxLayout;
    auto *startColumn = new QVBoxLayout;
    m_startLabel = scanFieldLabel(t("network_acceleration.port_scanner.port"), form);
    m_startLabel->setObjectName(QStringLiteral("portScanStartLabel"));
    startColumn->addWidget(m_startLabel);
    m_startPortInput = new QLineEdit(QStringLiteral("443"), form);
    m_startPortInput->setObjectName(QStringLiteral("portScanStartPort"));
    m_startPortInput->setInputMethodHints(Qt::ImhDigitsOnly);
    startColumn->addWidget(m_startPortInput);
    ports->addLayout(startColumn);
    m_endField = new QWidget(form);
    auto *endColumn = new QVBoxLayout(m_endField);
    endColumn->setContentsMargins(0, 0, 0, 0);
    endColumn->addWidget(scanFieldLabel(t("network_acceleration.port_scanner.end_port"), m_endField));
    m_endPortInput = new QLineEdit(QStringLiteral("443"), m_endField);
    m_endPortInput->setObjectName(QStringLiteral("portScanEndPort"));
    m_endPortInput->setInputMethodHints(Qt::ImhDigitsOnly);
    endColumn->addWidget(m_endPortInput);
    ports->addWidget(m_endField);
    formLayout->addLayout(ports);
    m_error = tools::textLabel(QString(), 14, false, form, QStringLiteral("portScanError"));
    m_error->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(tools::alertColour().name()));
    formLayout->addWidget(m_error);
    QPushButton *start = button(QStringLiteral("magnify"), t("network_acceleration.port_scanner.start_scan"),
                                QStringLiteral("portScanStart"), form);
    // The main action, pressed by Enter in any field.
    CardStyle::mainAction(start);
    formLayout->addWidget(start, 0, Qt::AlignCenter);
    formLayout->addStretch(1);
    m_views->addWidget(form);

    // Scanning
    auto *scanning = new QWidget(m_views);
    auto *scanLayout = new QVBoxLayout(scanning);
    m_scanningHost = tools::textLabel(QString(), 14, true, scanning, QStringLiteral("portScanScanningHost"));
    scanLayout->addWidget(m_scanningHost);
    m_progressBar = new QProgressBar(scanning);
    m_progressBar->setObjectName(QStringLiteral("portScanProgress"));
    m_progressBar->setTextVisible(false);
    scanLayout->addWidget(m_progressBar);
    m_scanStatus = tools::textLabel(QString(), 14, false, scanning, QStringLiteral("portScanStatus"));
    scanLayout->addWidget(m_scanStatus);
    QPushButton *stop = button(QStringLiteral("stop"), t("network_acceleration.port_scanner.stop_scan"),
                               QStringLiteral("portScanStop"), scanning, CardStyle::orangeColour());
    stop->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(CardStyle::orangeColour().name()));
    scanLayout->addWidget(stop, 0, Qt::AlignCenter);
    m_openCount = tools::textLabel(QString(), 14, true, scanning, QStringLiteral("portScanOpenCount"));
    scanLayout->addWidget(m_openCount);
    m_scanList = new QVBoxLayout;
    scanLayout->addLayout(m_scanList);
    scanLayout->addStretch(1);
    m_views->addWidget(scanning);

    // Complete
    auto *complete = new QWidget(m_views);
    auto *completeLayout = new QVBoxLayout(complete);
    m_completeHost = tools::textLabel(QString(), 16, true, complete, QStringLiteral("portScanCompleteHost"));
    completeLayout->addWidget(m_completeHost);
    m_completeStatus = tools::textLabel(QString(), 14, false, complete, QStringLiteral("portScanCompleteStatus"));
    m_completeStatus->setStyleSheet(QStringLiteral("QLabel { color: #616161; }"));
    completeLayout->addWidget(m_completeStatus);
    m_completeList = new QVBoxLayout;
    completeLayout->addLayout(m_completeList);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *again = button(QStringLiteral("refresh"), t("network_acceleration.port_scanner.scan_again"),
                                QStringLiteral("portScanAgain"), complete);
    QPushButton *finish = button(QStringLiteral("check"), t("network_acceleration.port_scanner.finish"),
                                 QStringLiteral("portScanFinish"), complete);
    CardStyle::mainAction(finish);
    buttons->addWidget(again);
    buttons->addWidget(finish);
    buttons->addStretch(1);
    completeLayout->addLayout(buttons);
    completeLayout->addStretch(1);
    m_views->addWidget(complete);

    connect(m_rangeBox, &QCheckBox::toggled, this, [this](bool on) {
        m_isRangeMode = on;
        // The range opens in order: an end below the start (or none) becomes the start.
        const int startPort = parsePort(m_startPortInput->text().trimmed());
        if (on && startPort && parsePort(m_endPortInput->text().trimmed()) < startPort)
            m_endPortInput->setText(QString::number(startPort));
        refresh();
    });
    connect(start, &QPushButton::clicked, this, [this] { _startPortScan(); });
    connect(stop, &QPushButton::clicked, this, [this] { _stopScan(); });
    connect(again, &QPushButton::clicked, this, [this] {
        m_isComplete = false;
        refresh();
    });
    connect(finish, &QPushButton::clicked, this, [this] { engine::Dialogs::close(this); });
    refresh();
}

PortScannerDialog::~PortScannerDialog()
{
    if (m_run)
        m_run->stopRequested = true;
}

void PortScannerDialog::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Closed (not a window minimised or hidden to the tray): a scan nobody can see
    // any more ends with its pending probes.
    if (m_run && tools::isClosed(this))
        m_run->stopRequested = true;
}

QCoro::Task<> PortScannerDialog::_startPortScan()
{
    QPointer<PortScannerDialog> self(this);
    EventLoggingService::instance().logEvent(QStringLiteral("portscan"));
    const QString host = m_hostInput->text().trimmed();
    const QString startText = m_startPortInput->text().trimmed();
    const QString endText = m_isRangeMode ? m_endPortInput->text().trimmed() : startText;
    const int startPort = parsePort(startText);
    const int endPort = parsePort(endText);
    QString error;
    if (host.isEmpty())
        error = t("network_acceleration.port_scanner.errors.empty_host");
    else if (!startPort)
        error = t("network_acceleration.port_scanner.errors.invalid_start_port");
    else if (!endPort)
        error = t("network_acceleration.port_scanner.errors.invalid_end_port");
    else if (endPort < startPort)
        error = t("network_acceleration.port_scanner.errors.start_greater_than_end");
    if (!error.isEmpty()) {
        m_errorMessage = error;
        refresh();
        co_return;
    }

    m_isScanning = true;
    m_isComplete = false;
    m_errorMessage.clear();
    m_statusMessage = t("network_acceleration.port_scanner.scanning");
    m_progress = 0;
    m_openPorts.clear();
    m_run = std::make_shared<ScanRun>();
    m_run->total = endPort - startPort + 1;
    m_scanHost = m_hostInput->text();
    refresh();
    const std::shared_ptr<ScanRun> run = m_run;

    QString failure;
    try {
        co_await _scanPorts(self, run, host, startPort, endPort);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || self->m_run != run)
        co_return;
    m_isScanning = false;
    if (!failure.isEmpty()) {
        m_errorMessage = t("network_acceleration.port_scanner.errors.scan_error") + QStringLiteral(": ") + failure;
    } else {
        m_isComplete = true;
        m_statusMessage = run->stopRequested ? t("network_acceleration.port_scanner.scan_cancelled")
                                             : t("network_acceleration.port_scanner.scan_complete") + QStringLiteral(", ") +
                                                   t("network_acceleration.port_scanner.open_ports_found") +
                                                   QStringLiteral(" ") + QString::number(m_openPorts.size());
        m_progress = 1;
    }
    refresh();
}

QCoro::Task<> PortScannerDialog::_scanPorts(QPointer<PortScannerDialog> dialog, std::shared_ptr<ScanRun> run,
                                            QString host, int startPort, int endPort)
{
    // The limit waits for the oldest pending probe, not the first to finish.
    std::deque<QCoro::Task<>> pending;
    for (int port = startPort; port <= endPort && !run->stopRequested; ++port) {
        if (int(pending.size()) >= kMaxPending) {
            co_await pending.front();
            pending.pop_front();
        }
        pending.push_back(_checkPort(dialog, run, host, port));
    }
    while (!pending.empty()) {
        co_await pending.front();
        pending.pop_front();
    }
}

void PortScannerDialog::probeFinished(int port, bool open)
{
    if (!m_run)
        return;
    if (open) {
        m_openPorts.append(port);
        std::sort(m_openPorts.begin(), m_openPorts.end());
    }
    m_progress = double(m_run->finished) / m_run->total;
    if (!m_run->stopRequested)
        m_statusMessage = t("network_acceleration.port_scanner.scanning") + QStringLiteral(": ") + m_hostInput->text().trimmed() +
                          QStringLiteral(":") + QString::number(port) + QStringLiteral(" (") +
                          QString::number(m_run->finished * 100.0 / m_run->total, 'f', 1) + QStringLiteral("%)");
    refresh();
}

void PortScannerDialog::_stopScan()
{
    if (m_run)
        m_run->stopRequested = true;
    m_statusMessage = t("network_acceleration.port_scanner.scan_cancelled");
    refresh();
}

void PortScannerDialog::rebuildOpenPortLists()
{
    if (m_shownPorts == m_openPorts && m_shownScanning == int(m_isScanning))
        return;
    m_shownPorts = m_openPorts;
    m_shownScanning = int(m_isScanning);
    for (QVBoxLayout *list : {m_scanList, m_completeList}) {
        while (QLayoutItem *item = list->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        QWidget *owner = list->parentWidget();
        if (m_openPorts.isEmpty()) {
            QLabel *empty = tools::textLabel(m_isScanning ? t("network_acceleration.port_scanner.still_searching")
                                                          : t("network_acceleration.port_scanner.no_open_ports"),
                                             14, false, owner, QStringLiteral("portScanEmpty"));
            QFont f = empty->font();
            f.setItalic(true);
            empty->setFont(f);
            list->addWidget(empty);
            continue;
        }
        auto *box = new QScrollArea(owner);
        box->setObjectName(QStringLiteral("portScanOpenList"));
        box->setFixedHeight(200);
        box->setWidgetResizable(true);
        box->setStyleSheet(CardStyle::cardFrameStyle(QStringLiteral("QScrollArea#portScanOpenList"), 8, CardStyle::kPaleGrey));
        auto *rows = new QWidget(box);
        auto *rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setSpacing(2);
        for (int port : m_openPorts) {
            const QString service = serviceName(port).isEmpty() ? t("network_acceleration.port_scanner.unknown_service")
                                                                : serviceName(port);
            auto *row = new QWidget(rows);
            row->setObjectName(QStringLiteral("portScanOpenRow"));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(4, 2, 4, 2);
            QLabel *check = tools::markIcon({QStringLiteral("check"), CardStyle::greenColour()}, 16, row);
            rowLayout->addWidget(check);
            auto *texts = new QVBoxLayout;
            texts->addWidget(tools::textLabel(t("network_acceleration.port_scanner.port") + QStringLiteral(" ") +
                                                  QString::number(port),
                                              14, true, row, QStringLiteral("portScanRowTitle")));
            texts->addWidget(tools::textLabel(t("network_acceleration.port_scanner.possible_service") +
                                                  QStringLiteral(": ") + service,
                                              12, false, row, QStringLiteral("portScanRowService")));
            rowLayout->addLayout(texts, 1);
            auto *chevron = new QLabel(row);
            icons::setIcon(chevron, QStringLiteral("chevron-right"), 18);
            rowLayout->addWidget(chevron);
            rowsLayout->addWidget(row);
        }
        rowsLayout->addStretch(1);
        box->setWidget(rows);
        list->addWidget(box);
    }
}

void PortScannerDialog::refresh()
{
    m_views->setCurrentIndex(m_isScanning ? 1 : m_isComplete ? 2 : 0);
    m_endField->setVisible(m_isRangeMode);
    m_startLabel->setText(m_isRangeMode ? t("network_acceleration.port_scanner.start_port")
                                        : t("network_acceleration.port_scanner.port"));
    m_rangeInfo->setToolTip(m_isRangeMode ? t("network_acceleration.port_scanner.range_port_desc")
                                          : t("network_acceleration.port_scanner.single_port_desc"));
    m_error->setText(m_errorMessage);
    m_error->setVisible(!m_errorMessage.isEmpty());
    m_scanningHost->setText(t("network_acceleration.port_scanner.scanning") + QStringLiteral(": ") + m_scanHost);
    if (m_progress > 0)
        m_progressBar->setRange(0, 1000), m_progressBar->setValue(int(m_progress * 1000));
    else
        m_progressBar->setRange(0, 0);
    m_scanStatus->setText(m_statusMessage);
    m_openCount->setText(t("network_acceleration.port_scanner.open_ports_found") + QStringLiteral(": ") +
                         QString::number(m_openPorts.size()));
    m_completeHost->setText(t("network_acceleration.port_scanner.scan_complete") + QStringLiteral(": ") + m_scanHost);
    m_completeStatus->setText(m_statusMessage);
    rebuildOpenPortLists();
}
