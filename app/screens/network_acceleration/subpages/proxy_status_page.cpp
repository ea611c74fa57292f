#include "screens/network_acceleration/subpages/proxy_status_page.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "utils/service_ports.h"
#include "utils/settings.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kCopiedMs = 1000;
constexpr int kCopiedToastWidth = 220;

using engine::t;

using CardStyle::monospace;

} // namespace

ProxyStatusPage::ProxyStatusPage(QString proxyIpInfo, bool isRunning, QWidget *parent)
    : QFrame(parent), m_proxyIpInfo(std::move(proxyIpInfo)), m_isRunning(isRunning)
{
    setObjectName(QStringLiteral("ProxyStatusPage"));
    setFixedWidth(480);
    const engine::Theme &theme = engine::AppTheme::current();
    setStyleSheet(QStringLiteral("QFrame#ProxyStatusPage { background: %1; border-radius: 16px; }")
                      .arg(theme.surface.isValid() ? theme.surface.name() : QStringLiteral("#ffffff")));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(20, 18, 20, 16);
    m_layout->setSpacing(12);
    _loadSettings();
    build();
}

QString ProxyStatusPage::safeListenHost(const QString &host)
{
    // The host ends up in a command users paste into a shell: only an address literal goes in.
    QHostAddress address;
    if (address.setAddress(host.trimmed()))
        return address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(address.toString())
                                                                  : address.toString();
    return QStringLiteral("127.0.0.1");
}

void ProxyStatusPage::_loadSettings()
{
    m_listenHost = safeListenHost(Setting::listenHost.get());
    // The ports the proxy listens on now, as the dialog's commands and addresses are for it.
    const ServicePorts::Ports ports = ServicePorts::running();
    m_httpPort = ports.http;
    m_socksPort = ports.socks;
    m_enableSharing = Setting::enableSharing.get();
    m_shareHost = Setting::shareHost.get();
    m_sharePort = Setting::sharePort.get();
    m_loaded = true;
}

QString ProxyStatusPage::terminalCommand() const
{
    const QString endpoint = m_listenHost + QLatin1Char(':') + QString::number(m_httpPort);
    return QStringLiteral("export https_proxy=http://") + endpoint + QStringLiteral("\nhttp_proxy=http://") + endpoint;
}

void ProxyStatusPage::build()
{
    const engine::Theme &theme = engine::AppTheme::current();
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icons::setIcon(icon, QStringLiteral("monitor"), 22);
    header->addWidget(icon);
    auto *title = new QLabel(t("proxy_status_page.title"), this);
    title->setObjectName(QStringLiteral("proxyStatusTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    tf = engine::scaledFont(tf, 1.2);
    title->setFont(tf);
    header->addWidget(title, 1);
    auto *dot = new QLabel(this);
    dot->setObjectName(QStringLiteral("proxyStatusDot"));
    icons::setIcon(dot, QStringLiteral("checkbox-blank-circle"), 12,
                   m_isRunning ? CardStyle::greenColour() : CardStyle::orangeColour());
    header->addWidget(dot);
    auto *badge = new QLabel(t(m_isRunning ? "proxy_status_page.running" : "proxy_status_page.stopped"), this);
    badge->setObjectName(QStringLiteral("proxyStatusBadge"));
    badge->setTextFormat(Qt::PlainText);
    badge->setProperty("running", m_isRunning);
    header->addWidget(badge);
    m_layout->addLayout(header);

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("proxyStatusCard"));
    card->setStyleSheet(CardStyle::cardFrameStyle(QStringLiteral("QFrame#proxyStatusCard"), 12));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 6, 12, 6);

    const bool shared = m_enableSharing && m_shareHost.size() >= 2;
    const bool location = m_proxyIpInfo.size() > 4;
    cardLayout->addWidget(_buildInfoRow(QStringLiteral("http_local"), QStringLiteral("web"), theme.primary, true,
                                        t("proxy_status_page.http_local"),
                                        QStringLiteral("http://") + m_listenHost + ':' + QString::number(m_httpPort)));
    if (shared)
        cardLayout->addWidget(_buildInfoRow(QStringLiteral("http_shared"), QStringLiteral("lan"), QColor(0x00, 0x96, 0x88), true,
                                            t("proxy_status_page.http_shared"),
                                            QStringLiteral("http://") + m_shareHost + ':' + QString::number(m_sharePort)));
    cardLayout->addWidget(_buildInfoRow(QStringLiteral("socks5"), QStringLiteral("swap-vertical"), QColor(0x67, 0x3A, 0xB7), location,
                                        t("proxy_status_page.socks5"),
                                        QStringLiteral("socks5://127.0.0.1:") + QString::number(m_socksPort)));
    if (location) {
        cardLayout->addWidget(_buildInfoRow(QStringLiteral("ip_location"), QStringLiteral("map-marker"), QColor(0xF4, 0x43, 0x36),
                                            false, t("proxy_status_page.ip_location"), m_proxyIpInfo, false));
        auto *note = new QLabel(t("proxy_status_page.location_note"), card);
        note->setObjectName(QStringLiteral("proxyStatusLocationNote"));
        note->setWordWrap(true);
        QFont nf = note->font();
        nf = engine::scaledFont(nf, 0.85);
        note->setFont(nf);
        note->setStyleSheet(QStringLiteral("color: %1;").arg(CardStyle::grey().name()));
        cardLayout->addWidget(note);
    }
    m_layout->addWidget(card);
    m_layout->addWidget(_buildTerminalCard());

    auto *ok = new QPushButton(t("common.actions.ok"), this);
    ok->setObjectName(QStringLiteral("proxyStatusOk"));
    ok->setCursor(Qt::PointingHandCursor);
    CardStyle::mainAction(ok);
    connect(ok, &QPushButton::clicked, this, [this] { engine::Dialogs::close(this); });
    auto *okRow = new QHBoxLayout;
    okRow->addStretch();
    okRow->addWidget(ok);
    m_layout->addLayout(okRow);
}

QWidget *ProxyStatusPage::_buildInfoRow(const QString &name, const QString &icon, const QColor &colour, bool divider,
                                        const QString &label, const QString &value, bool copyable)
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("row_") + name);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 6, 0, 0);
    auto *line = new QHBoxLayout;
    auto *iconLabel = new QLabel(row);
    icons::setIcon(iconLabel, icon, 20, colour);
    line->addWidget(iconLabel);
    auto *texts = new QVBoxLayout;
    auto *labelText = new QLabel(label, row);
    labelText->setObjectName(QStringLiteral("label_") + name);
    texts->addWidget(labelText);
    auto *valueText = new QLabel(row);
    valueText->setObjectName(QStringLiteral("value_") + name);
    // The exit address and its place come from the geo-IP service: never read as markup.
    valueText->setTextFormat(Qt::PlainText);
    valueText->setText(value);
    valueText->setFont(monospace(valueText->font()));
    valueText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    valueText->setWordWrap(true);
    texts->addWidget(valueText);
    line->addLayout(texts, 1);
    if (copyable)
        line->addWidget(_buildCopyButton(QStringLiteral("copy_") + name, value));
    column->addLayout(line);
    if (divider) {
        auto *rule = new QFrame(row);
        rule->setObjectName(QStringLiteral("divider_") + name);
        rule->setFrameShape(QFrame::HLine);
        column->addWidget(rule);
    }
    return row;
}

QWidget *ProxyStatusPage::_buildTerminalCard()
{
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("proxyStatusTerminal"));
    card->setStyleSheet(CardStyle::cardFrameStyle(QStringLiteral("QFrame#proxyStatusTerminal"), 12));
    auto *column = new QVBoxLayout(card);
    auto *header = new QHBoxLayout;
    auto *terminal = new QLabel(card);
    icons::setIcon(terminal, QStringLiteral("console"), 20);
    header->addWidget(terminal);
    header->addWidget(new QLabel(t("proxy_status_page.terminal_title"), card), 1);
    header->addWidget(_buildCopyButton(QStringLiteral("copy_terminal"), terminalCommand()));
    column->addLayout(header);
    auto *command = new QLabel(card);
    command->setObjectName(QStringLiteral("terminalCommand"));
    command->setTextFormat(Qt::PlainText);
    command->setText(terminalCommand());
    command->setFont(monospace(command->font()));
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(command);
    return card;
}

QWidget *ProxyStatusPage::_buildCopyButton(const QString &name, const QString &text)
{
    auto *button = new QToolButton(this);
    button->setObjectName(name);
    icons::setIcon(button, QStringLiteral("content-copy"), 18);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QToolButton::clicked, this, [this, text] { _copy(text); });
    return button;
}

void ProxyStatusPage::_copy(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    QWidget *toast = engine::Messages::showToast(t("proxy_status_page.copied"), kCopiedMs, icons::messageIcon(QStringLiteral("check")));
    if (!toast)
        return;
    const QColor primary = engine::AppTheme::current().primary.isValid() ? engine::AppTheme::current().primary
                                                                         : QColor(0x21, 0x96, 0xF3);
    toast->setStyleSheet(QStringLiteral("QFrame#toast { background-color: %1; border-radius: 8px; } QLabel { color: #FFFFFF; }")
                             .arg(primary.name()));
    // A fixed 220 pixels: the label takes the width inside the toast's margins, so the
    // toast keeps it when the window moves it.
    if (auto *label = toast->findChild<QLabel *>(QStringLiteral("toastText"))) {
        const QMargins margins = toast->layout() ? toast->layout()->contentsMargins() : QMargins();
        const QWidget *mark = toast->findChild<QWidget *>(QStringLiteral("toastTextIcon"));
        const int iconRoom = mark ? mark->width() + 8 : 0;
        label->setFixedWidth(kCopiedToastWidth - margins.left() - margins.right() - iconRoom);
    }
    const QRect before = toast->geometry();
    // The label sits in the icon's row: a sub-layout keeps its old size until
    // the whole layout is activated again.
    if (toast->layout())
        toast->layout()->activate();
    toast->adjustSize();
    if (QWidget *area = toast->parentWidget())
        toast->move((area->width() - toast->width()) / 2, before.bottom() + 1 - toast->height());
}
