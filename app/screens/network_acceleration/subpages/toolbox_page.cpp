#include "screens/network_acceleration/subpages/toolbox_page.h"

#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/network_acceleration/faq_dialog.h"
#include "screens/network_acceleration/subpages/tools/diagnostic_dialog.h"
#include "screens/network_acceleration/subpages/tools/network_speed_test_dialog.h"
#include "screens/network_acceleration/subpages/tools/port_scanner_dialog.h"
#include "screens/network_acceleration/subpages/tools/tool_frame.h"
#include "services/proxy_service.h"
#include "utils/ip_util.h"
#include "utils/server_core_manage.h"
#include "utils/service_ports.h"
#include "utils/settings.h"
#include "widgets/two_line_label.h"
#include "widgets/card_style.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <functional>
#include <memory>

namespace {

using engine::t;

struct Tool {
    const char *titleKey;
    const char *descKey;
    tools::ToolMark (*mark)();
};

const Tool kTools[] = {
    {"network_acceleration.toolbox.tools.ip_lookup", "network_acceleration.toolbox.tools.ip_lookup_desc", tools::ipLookupMark},
    {"network_acceleration.toolbox.tools.diagnostic", "network_acceleration.toolbox.tools.diagnostic_desc", tools::diagnosticMark},
    {"network_acceleration.toolbox.tools.faq", "network_acceleration.toolbox.tools.faq_desc", tools::faqMark},
    {"network_acceleration.toolbox.tools.speed_test", "network_acceleration.toolbox.tools.speed_test_desc", tools::speedTestMark},
    {"network_acceleration.toolbox.tools.dns_query", "network_acceleration.toolbox.tools.dns_query_desc", tools::dnsMark},
    {"network_acceleration.toolbox.tools.port_scan", "network_acceleration.toolbox.tools.port_scan_desc", tools::portScanMark},
};

using engine::windowIsNarrow;

// A modal spinner with a text (objectName "toolLoadingDialog"), optionally with a cancel button.
QFrame *loadingCard(const QString &text, bool withCancel)
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("toolLoadingDialog"));
    tools::styleSurface(card, 16);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *spinner = new QProgressBar(card);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedHeight(6);
    layout->addWidget(spinner);
    layout->addWidget(tools::textLabel(text, 14, false, card, QStringLiteral("toolLoadingText")), 0, Qt::AlignCenter);
    if (withCancel) {
        auto *cancel = new QPushButton(t("common.actions.cancel"), card);
        cancel->setObjectName(QStringLiteral("toolLoadingCancel"));
        layout->addWidget(cancel, 0, Qt::AlignCenter);
    }
    card->setFixedSize(320, withCancel ? 160 : 120);
    return card;
}

// Narrow windows get the dialog over the whole window, where a tap outside has nothing to close.
void showAdaptive(QWidget *dialog, bool narrow)
{
    engine::DialogOptions options;
    options.fillWindow = narrow;
    options.barrierDismissible = !narrow;
    engine::Dialogs::show(dialog, options);
}

void openModal(QWidget *dialog)
{
    engine::DialogOptions options;
    options.barrierDismissible = false;
    engine::Dialogs::show(dialog, options);
}

QLabel *line(const QString &text, QWidget *parent, const QString &name, bool bold = false, const QColor &colour = {})
{
    QLabel *label = tools::textLabel(text, 14, bold, parent, name);
    label->setAlignment(Qt::AlignCenter);
    if (colour.isValid())
        label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colour.name()));
    return label;
}

QLabel *statusLine(bool running, QWidget *parent)
{
    const QString text = t("network_acceleration.toolbox.tools_ip_lookup_proxy_status") + QStringLiteral(": ") +
                         (running ? t("network_acceleration.toolbox.tools_ip_lookup_proxy_enabled")
                                  : t("network_acceleration.toolbox.tools_ip_lookup_proxy_disabled"));
    return line(text, parent, QStringLiteral("ipStatusLine"), true, running ? CardStyle::greenColour() : tools::alertColour());
}

QWidget *bodyWidget(QVBoxLayout **layout)
{
    auto *body = new QWidget;
    *layout = new QVBoxLayout(body);
    (*layout)->setAlignment(Qt::AlignCenter);
    (*layout)->setSpacing(12);
    return body;
}

// Escape dismisses a loading card as its cancel would; a tap outside never does.
void onEscape(QFrame *card, std::function<void()> dismiss)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), engine::Dialogs::barrierOf(card));
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, card, std::move(dismiss));
}

// Closes a tool's loading card, also while the window is hidden to the tray:
// true while the page is there to show the result. The page goes when another
// sidebar entry is chosen; a hidden window keeps it, and its result is shown
// when the window comes back.
bool closeLoading(const QPointer<QFrame> &loading, const QPointer<ToolboxPage> &page)
{
    if (loading)
        engine::Dialogs::close(loading);
    return !page.isNull();
}

// A failed tool's body: the error icon, what failed and why.
void addFailure(QVBoxLayout *layout, QWidget *body, const QString &message, const QString &messageName,
                const QString &details, const QString &detailsName)
{
    layout->addWidget(tools::markIcon(tools::errorMark(), 48, body));
    layout->addWidget(line(message, body, messageName));
    layout->addWidget(line(details, body, detailsName));
}

// The text form of a DNS list: "[a, b]".
QString listText(const QVariant &value)
{
    if (value.metaType().id() != QMetaType::QVariantList && value.metaType().id() != QMetaType::QStringList)
        return value.toString();
    QStringList items;
    for (const QVariant &item : value.toList())
        items.append(item.toString());
    return QStringLiteral("[") + items.join(QStringLiteral(", ")) + QStringLiteral("]");
}

} // namespace

ToolboxPage::ToolboxPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ToolboxPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    layout->addWidget(tools::textLabel(t("network_acceleration.toolbox.title"), 24, true, this, QStringLiteral("toolboxTitle")));
    QLabel *subtitle = tools::textLabel(t("network_acceleration.toolbox.subtitle"), 16, false, this, QStringLiteral("toolboxSubtitle"));
    QColor dim = palette().color(QPalette::WindowText);
    dim.setAlphaF(0.7);
    subtitle->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(dim.name(QColor::HexArgb)));
    layout->addWidget(subtitle);
    layout->addSpacing(24);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("toolboxGrid"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_gridHost = new QWidget(m_scroll);
    m_grid = new QGridLayout(m_gridHost);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_scroll->setWidget(m_gridHost);
    m_scroll->viewport()->installEventFilter(this);
    layout->addWidget(m_scroll, 1);

    const engine::Theme &theme = engine::AppTheme::current();
    int index = 0;
    for (const Tool &tool : kTools) {
        const tools::ToolMark mark = tool.mark();
        auto *card = new QFrame(m_gridHost);
        card->setObjectName(QStringLiteral("toolCard%1").arg(index++));
        card->setCursor(Qt::PointingHandCursor);
        const QString selector = QStringLiteral("QFrame#") + card->objectName();
        card->setStyleSheet(CardStyle::cardFrameStyle(selector, 12, CardStyle::kPaleGrey)
                            + QStringLiteral(" %1 { background: %2; }")
                                  .arg(selector, theme.surface.isValid() ? theme.surface.name() : QStringLiteral("#ffffff")));
        auto *column = new QVBoxLayout(card);
        column->setAlignment(Qt::AlignCenter);
        QLabel *icon = tools::markIcon(mark, 36, card);
        QColor halo = mark.colour;
        halo.setAlphaF(0.1);
        icon->setFixedSize(68, 68);
        icon->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 34px; }")
                                .arg(mark.colour.name(), halo.name(QColor::HexArgb)));
        column->addWidget(icon, 0, Qt::AlignCenter);
        QLabel *title = tools::textLabel(t(tool.titleKey), 16, true, card, QStringLiteral("toolCardTitle"));
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        QLabel *desc = tools::textLabel(t(tool.descKey), 12, false, card, QStringLiteral("toolCardDesc"));
        desc->setAlignment(Qt::AlignCenter);
        desc->setProperty("fullText", desc->text());
        column->addWidget(desc);
        card->installEventFilter(this);
        m_cards.append(card);
    }
    layoutGrid();
}

void ToolboxPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutGrid();
}

bool ToolboxPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layoutGrid();
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        switch (m_cards.indexOf(qobject_cast<QWidget *>(watched))) {
        case 0: _showIpLookup(); return true;
        case 1: _showConnectionDiagnostic(); return true;
        case 2: _showFAQ(); return true;
        case 3: _showNetworkSpeedTest(); return true;
        case 4: _showDNSQuery(); return true;
        case 5: _showPortScanner(); return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ToolboxPage::layoutGrid()
{
    const int width = m_scroll->viewport()->width();
    const int columns = columnsFor(width);
    const int spacing = columns == 3 ? 16 : 12;
    const double aspect = columns == 3 ? 1.0 : 0.9;
    const int cell = qMax(80, (width - spacing * (columns - 1)) / columns);
    m_grid->setSpacing(spacing);
    for (int i = 0; i < m_cards.size(); ++i) {
        m_cards[i]->setFixedSize(cell, int(cell / aspect));
        if (auto *desc = m_cards[i]->findChild<QLabel *>(QStringLiteral("toolCardDesc")))
            desc->setText(twoLines(desc->property("fullText").toString(), desc->font(), cell - 24));
        if (columns != m_columns)
            m_grid->addWidget(m_cards[i], i / columns, i % columns);
    }
    m_columns = columns;
}

QString ToolboxPage::exitText(const QVariantMap &ipInfo, bool chineseUser)
{
    const QString ip = ipInfo.contains(QStringLiteral("ip")) ? ipInfo.value(QStringLiteral("ip")).toString() : QStringLiteral("Unknown");
    const QString country = ipInfo.value(QStringLiteral("country")).toString();
    if (country.isEmpty())
        return ip;
    const QString region = ipInfo.value(QStringLiteral("region")).toString();
    const QString city = ipInfo.value(QStringLiteral("city")).toString();
    const QStringList place = chineseUser ? QStringList{country, region, city} : QStringList{city, region, country};
    QString text = ip + QStringLiteral(" \n(") + place.join(QStringLiteral(", ")) + QStringLiteral(")");
    text.replace(QStringLiteral("Taiwan"), QStringLiteral("Taiwan of China"));
    text.replace(QStringLiteral("Hong Kong"), QStringLiteral("Hong Kong of China"));
    text.replace(QStringLiteral("Macao"), QStringLiteral("Macao of China"));
    return text;
}

QWidget *ToolboxPage::_showToolDialog(const QString &title, QWidget *body, const QString &iconName, const QColor &iconColour)
{
    auto *dialog = new QFrame;
    dialog->setObjectName(QStringLiteral("toolResultDialog"));
    tools::styleSurface(dialog, 16);
    dialog->setFixedSize(500, 450);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addLayout(tools::headerRow(dialog, {iconName, iconColour}, title, QStringLiteral("toolResultTitle"),
                                       QStringLiteral("toolResultClose")));
    layout->addWidget(CardStyle::divider(dialog, CardStyle::kPaleGrey));
    body->setParent(dialog);
    layout->addWidget(body, 1, Qt::AlignCenter);
    engine::Dialogs::show(dialog);
    return dialog;
}

QCoro::Task<> ToolboxPage::_showIpLookup()
{
    QPointer<ToolboxPage> self(this);
    const bool running = ProxyService::instance().isRunning();
    const bool globalMode = Setting::globalMode.get();
    // The token lives as long as this lookup; the cancel button only reaches it while the dialog is open.
    auto token = std::make_unique<IpLookupCancelToken>();
    auto cancelled = std::make_shared<bool>(false);

    QPointer<QFrame> loading = loadingCard(t("network_acceleration.toolbox.tools_ip_lookup_loading"), true);
    IpLookupCancelToken *tokenPtr = token.get();
    auto cancel = [cancelled, tokenPtr, card = loading.data()] {
        *cancelled = true;
        tokenPtr->cancel();
        engine::Dialogs::close(card);
    };
    QObject::connect(loading->findChild<QPushButton *>(QStringLiteral("toolLoadingCancel")), &QPushButton::clicked,
                     loading, cancel);
    openModal(loading);
    onEscape(loading, cancel);

    const bool chinese = ServerCoreManager::isChineseUser();
    const QString directUrl = Setting::getIpUrlDefault.get();
    const QString proxyUrl = Setting::getIpUrlSimple.get();

    const IpInfoResult direct = co_await IpUtil::getIpInfo(0, tokenPtr, directUrl);
    if (*cancelled)
        co_return;
    const bool directOk = direct.value(QStringLiteral("success")).toBool();
    const QString directText = directOk ? exitText(direct, chinese) : QStringLiteral("Unknown");

    QString proxyText;
    QString failure;
    if (running) {
        const QString host = Setting::listenHost.get();
        const int port = ServicePorts::running().socks;
        const IpInfoResult proxied = co_await IpUtil::getIpInfo(port, tokenPtr, proxyUrl, host);
        if (*cancelled)
            co_return;
        if (proxied.value(QStringLiteral("success")).toBool())
            proxyText = exitText(proxied, chinese);
        else
            failure = QStringLiteral("Exception: Failed to get proxy IP");
    }

    if (!closeLoading(loading, self))
        co_return;

    QVBoxLayout *layout = nullptr;
    QWidget *body = bodyWidget(&layout);
    if (!failure.isEmpty()) {
        layout->addWidget(statusLine(running, body));
        addFailure(layout, body, t("network_acceleration.toolbox.tools_ip_lookup_error_message"), QStringLiteral("ipErrorMessage"),
                   t("network_acceleration.toolbox.tools_ip_lookup_error_details") + QStringLiteral(": ") + failure,
                   QStringLiteral("ipErrorDetails"));
        _showToolDialog(t("network_acceleration.toolbox.tools_ip_lookup_error"), body, tools::errorMark().icon,
                        tools::errorMark().colour);
        co_return;
    }
    layout->addWidget(tools::markIcon(tools::ipLookupMark(), 48, body));
    layout->addWidget(statusLine(running, body));
    layout->addWidget(line(t("network_acceleration.toolbox.tools_ip_lookup_direct_ip") + QStringLiteral(": ") + directText,
                           body, QStringLiteral("ipDirectLine")));
    if (running) {
        layout->addWidget(line(t("network_acceleration.toolbox.tools_ip_lookup_proxy_ip") + QStringLiteral(": ") + proxyText,
                               body, QStringLiteral("ipProxyLine")));
        layout->addWidget(CardStyle::divider(body, CardStyle::kPaleGrey));
        if (!directOk) {
            // Without the direct address there is nothing to compare: "working" would be a guess.
            QString detail = QStringLiteral("Exception: Failed to get direct IP");
            const QString error = direct.value(QStringLiteral("error")).toString();
            if (!error.isEmpty())
                detail += QStringLiteral(": ") + error;
            layout->addWidget(line(t("network_acceleration.toolbox.tools_ip_lookup_error_details") + QStringLiteral(": ") + detail,
                                   body, QStringLiteral("ipDirectFailure"), true, tools::alertColour()));
            _showToolDialog(t("network_acceleration.toolbox.tools.ip_lookup"), body, tools::ipLookupMark().icon,
                            tools::ipLookupMark().colour);
            co_return;
        }
        const bool same = directText == proxyText;
        const QString verdict = same ? t("network_acceleration.toolbox.tools_ip_lookup_warning")
                                     : globalMode ? t("network_acceleration.toolbox.tools_ip_lookup_global_mode")
                                                  : t("network_acceleration.toolbox.tools_ip_lookup_smart_mode");
        layout->addWidget(line(verdict, body, QStringLiteral("ipVerdict"), true, same ? tools::alertColour() : CardStyle::greenColour()));
    }
    _showToolDialog(t("network_acceleration.toolbox.tools.ip_lookup"), body, tools::ipLookupMark().icon,
                    tools::ipLookupMark().colour);
}

QCoro::Task<> ToolboxPage::_showDNSQuery()
{
    QPointer<ToolboxPage> self(this);
    QPointer<QFrame> loading = loadingCard(t("network_acceleration.toolbox.tools_dns_query_loading"), false);
    openModal(loading);
    // The card has no button; dismissed, its answer is dropped.
    auto dismissed = std::make_shared<bool>(false);
    onEscape(loading, [dismissed, card = loading.data()] {
        *dismissed = true;
        engine::Dialogs::close(card);
    });
    QVariantMap reply;
    QString failure;
    bool failed = false;
    try {
        reply = co_await ProxyService::instance().getDNSList();
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    // ProxyService answers a missing reply or a failed channel call with "dnsEntries" and
    // "success" false; the host's own "no servers" reply has no entries and reads "Unknown".
    if (!failed && !reply.value(QStringLiteral("success")).toBool() && reply.contains(QStringLiteral("dnsEntries"))) {
        failed = true;
        failure = reply.value(QStringLiteral("error")).toString();
        if (failure.isEmpty())
            failure = QStringLiteral("No reply from the host");
    }
    if (!closeLoading(loading, self) || *dismissed)
        co_return;

    QVBoxLayout *layout = nullptr;
    QWidget *body = bodyWidget(&layout);
    if (failed) {
        addFailure(layout, body, t("network_acceleration.toolbox.tools_dns_query_error_message"), QStringLiteral("dnsErrorMessage"),
                   t("network_acceleration.toolbox.tools_dns_query_error_details") + QStringLiteral(": ") + failure,
                   QStringLiteral("dnsErrorDetails"));
        _showToolDialog(t("network_acceleration.toolbox.tools_dns_query_error"), body, tools::errorMark().icon,
                        tools::errorMark().colour);
        co_return;
    }
    const QString entries = reply.contains(QStringLiteral("dnsEntries")) ? listText(reply.value(QStringLiteral("dnsEntries")))
                                                                         : QStringLiteral("Unknown");
    layout->addWidget(tools::markIcon(tools::dnsMark(), 48, body));
    layout->addWidget(line(t("network_acceleration.toolbox.tools_dns_query_result") + QStringLiteral(": ") + entries, body,
                           QStringLiteral("dnsResultLine")));
    _showToolDialog(t("network_acceleration.toolbox.tools.dns_query"), body, tools::dnsMark().icon, tools::dnsMark().colour);
}

QCoro::Task<> ToolboxPage::_showFAQ()
{
    // The acceleration page's FAQ dialog is this same dialog.
    co_await FaqDialog::showFAQ();
}

void ToolboxPage::_showConnectionDiagnostic()
{
    const bool narrow = windowIsNarrow();
    showAdaptive(new DiagnosticDialog(narrow), narrow);
}

void ToolboxPage::_showNetworkSpeedTest()
{
    const bool narrow = windowIsNarrow();
    showAdaptive(new NetworkSpeedTestDialog(narrow), narrow);
}

void ToolboxPage::_showPortScanner()
{
    engine::Dialogs::show(new PortScannerDialog);
}
