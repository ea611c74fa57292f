// The control panel's running-info bar: the tap hint, and once connected the
// quick actions (address details, terminal command, the browser launches).
#include "engine/asset_bundle.h"
#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/network_acceleration/subpages/control_panel_page.h"
#include "screens/network_acceleration/subpages/proxy_status_page.h"
#include "utils/chromium_launch.h"
#include "utils/service_ports.h"
#include "utils/settings.h"
#include "widgets/icons.h"
#include "widgets/painted_widgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVariantAnimation>

namespace {

using engine::t;

constexpr int kActionButtonSize = 30;
constexpr int kInfoPopInMs = 320;

// An icon-font button (text names the icon), or, with a dot colour, the browser's
// picture with that dot.
QToolButton *actionButton(QWidget *parent, const QString &name, const QString &text, const QString &dotColour = {},
                          const QIcon &picture = {})
{
    auto *button = new OutlinedToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(kActionButtonSize, kActionButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    if (dotColour.isEmpty()) {
        icons::setIcon(button, text, 16);
    } else {
        button->setIcon(picture);
        button->setIconSize(QSize(12, 12));
        auto *dot = new BadgeLabel(QString(), button);
        dot->setObjectName(QStringLiteral("dot"));
        dot->setFixedSize(6, 6);
        dot->move(19, 19);
        dot->setBadge(QColor(dotColour), QColor(), 3);
        dot->setProperty("colour", dotColour);
    }
    return button;
}

} // namespace

QWidget *ControlPanelPage::_buildRunningInfo()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("runningInfo"));
    bar->setFixedHeight(35);
    auto *stack = new QHBoxLayout(bar);
    stack->setContentsMargins(0, 0, 0, 0);

    m_connectingSpace = new QWidget(bar);
    stack->addWidget(m_connectingSpace);

    m_tapHint = new QWidget(bar);
    auto *hint = new QHBoxLayout(m_tapHint);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->addStretch();
    auto *pointer = new QLabel(m_tapHint);
    icons::setIcon(pointer, QStringLiteral("hand-pointing-right"), 18);
    hint->addWidget(pointer);
    m_tapHintText = new QLabel(m_tapHint);
    m_tapHintText->setObjectName(QStringLiteral("tapToConnect"));
    hint->addWidget(m_tapHintText);
    hint->addStretch();
    stack->addWidget(m_tapHint);

    m_actions = new QWidget(bar);
    auto *row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    m_infoButton = actionButton(m_actions, QStringLiteral("infoButton"), QStringLiteral("information-outline"));
    connect(m_infoButton, &QToolButton::clicked, this, [this] { _showProxyIpInfoDialog(); });
    m_terminalButton = actionButton(m_actions, QStringLiteral("terminalButton"), QStringLiteral("console"));
    connect(m_terminalButton, &QToolButton::clicked, this, [this] { _copyTerminalCommand(); });
    // One decoded picture for the three browser buttons.
    const QIcon chrome(engine::AssetBundle::pixmap(QStringLiteral("assets/icons/chrome.png")));
    m_chromeButton = actionButton(m_actions, QStringLiteral("chromeButton"), QString(), QStringLiteral("#FF5252"), chrome);
    connect(m_chromeButton, &QToolButton::clicked, this, [this] { _onLaunchChrome(); });
    m_webProxyButton = actionButton(m_actions, QStringLiteral("chromeWebProxyButton"), QString(), QStringLiteral("#FFAB40"), chrome);
    connect(m_webProxyButton, &QToolButton::clicked, this, [this] { ChromiumLaunch::launchWebProxy(QPointer<QObject>(this)); });
    m_directButton = actionButton(m_actions, QStringLiteral("chromeDirectButton"), QString(), QStringLiteral("#8BC34A"), chrome);
    connect(m_directButton, &QToolButton::clicked, this, [this] { ChromiumLaunch::launchDirect(QPointer<QObject>(this)); });
    for (QToolButton *b : {m_infoButton, m_terminalButton, m_chromeButton, m_webProxyButton, m_directButton})
        row->addWidget(b);
    row->addStretch();
    stack->addWidget(m_actions);
    return bar;
}

void ControlPanelPage::_fillRunningInfo()
{
    m_connectingSpace->setVisible(_isConnecting());
    m_tapHint->setVisible(!_isConnecting() && !_isConnected());
    m_tapHintText->setText(t("controlpanelpage.Tap_to_connect"));
    m_actions->setVisible(_isConnected());
    const bool showInfo = _isConnected() && proxyIpInfo().size() > 4;
    if (showInfo && !m_infoButton->isVisibleTo(m_actions))
        _popInInfoButton();
    m_infoButton->setVisible(showInfo);
    m_infoButton->setToolTip(t("proxy_status_page.title"));
    m_terminalButton->setToolTip(t("proxy_status_page.terminal_title"));
    m_chromeButton->setVisible(_showChromeProxy);
    m_chromeButton->setToolTip(t("chromium_launch.launch_tooltip"));
    m_webProxyButton->setVisible(!_isGlobalMode && _showChromeWebProxy);
    m_webProxyButton->setToolTip(t("chromium_launch.launch_webproxy_tooltip"));
    m_directButton->setVisible(_showChromeDirect);
    m_directButton->setToolTip(t("chromium_launch.launch_direct_tooltip"));
}

void ControlPanelPage::_popInInfoButton()
{
    // Grows from half size to full size with an ease-out.
    auto *grow = new QVariantAnimation(m_infoButton);
    grow->setDuration(kInfoPopInMs);
    grow->setStartValue(kActionButtonSize / 2);
    grow->setEndValue(kActionButtonSize);
    grow->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QToolButton> button(m_infoButton);
    connect(grow, &QVariantAnimation::valueChanged, m_infoButton, [button](const QVariant &side) {
        if (button)
            button->setFixedSize(side.toInt(), side.toInt());
    });
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

QString ControlPanelPage::terminalCommandLine(const QString &listenHost, qint64 httpPort)
{
    const QString endpoint = ProxyStatusPage::safeListenHost(listenHost) + QLatin1Char(':') + QString::number(httpPort);
    return QStringLiteral("export https_proxy=http://") + endpoint + QStringLiteral(" http_proxy=http://") + endpoint;
}

void ControlPanelPage::_copyTerminalCommand()
{
    QGuiApplication::clipboard()->setText(terminalCommandLine(
        Setting::listenHost.get(),
        ServicePorts::running().http));
    engine::Messages::showTitledMessage(QString(), t("controlpanelpage.Proxy_command_copied_to_clipboard"),
                                        engine::AppTheme::current().primary, 2000, icons::messageIcon(QStringLiteral("check")));
}

QCoro::Task<> ControlPanelPage::_onLaunchChrome()
{
    if (currentServer())
        co_await ChromiumLaunch::launch(QPointer<QObject>(this), *currentServer());
}

QCoro::Task<> ControlPanelPage::_showProxyIpInfoDialog()
{
    co_await engine::Dialogs::show(new ProxyStatusPage(proxyIpInfo(), _isConnected()));
}
