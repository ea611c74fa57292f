// The server page's tabs: residential (mobile, dynamic and static grids),
// unlimited (standard and IPv6-only lists) and relays, with their section headers.
#include "screens/network_acceleration/subpages/server_selection_page.h"

#include "engine/translations.h"
#include "screens/network_acceleration/subpages/server_selection_grid.h"
#include "widgets/card_style.h"
#include "widgets/flag_image.h"
#include "widgets/icons.h"
#include "widgets/reveal.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

using engine::t;

using CardStyle::kAlert;

// How a tab's part enters when the tab is shown: section headers slide in, the
// lists grow in.
constexpr char kEntrance[] = "entrance";
constexpr int kHeaderEntranceMs = 400;
constexpr int kListEntranceMs = 500;

QWidget *slidingIn(QWidget *widget)
{
    widget->setProperty(kEntrance, int(RevealEffect::SlideFromLeft));
    return widget;
}

QWidget *growingIn(QWidget *widget)
{
    widget->setProperty(kEntrance, int(RevealEffect::Grow));
    return widget;
}

} // namespace

void ServerSelectionPage::_revealTab(int index)
{
    QWidget *content = index >= 0 && index < m_tabAreas.size() ? m_tabAreas.at(index)->widget() : nullptr;
    if (!content)
        return;
    for (QWidget *part : content->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const QVariant entrance = part->property(kEntrance);
        if (!entrance.isValid())
            continue;
        if (entrance.toInt() == RevealEffect::SlideFromLeft)
            reveal::fadeSlideIn(part, kHeaderEntranceMs);
        else
            reveal::fadeGrowIn(part, kListEntranceMs);
    }
}

void ServerSelectionPage::_animateToTab(int index, int ms)
{
    const int from = m_tabs->currentIndex();
    if (index == from || index < 0 || index >= m_tabs->count())
        return;
    if (_loading || !m_body->isVisible()) {
        m_tabs->setCurrentIndex(index);
        return;
    }
    // A picture of the content shown now slides off towards the side the move goes
    // from, over the new content, which is shown at once beneath it.
    auto *cover = new QLabel(m_body);
    cover->setObjectName(QStringLiteral("tabMoveCover"));
    cover->setPixmap(m_body->currentWidget()->grab());
    cover->setGeometry(m_body->rect());
    m_tabs->setCurrentIndex(index);
    cover->show();
    cover->raise();
    auto *slide = new QVariantAnimation(cover);
    slide->setObjectName(QStringLiteral("tabMoveAnimation"));
    slide->setDuration(ms);
    slide->setStartValue(0);
    slide->setEndValue(index < from ? m_body->width() : -m_body->width());
    slide->setEasingCurve(QEasingCurve::InOutCubic);
    connect(slide, &QVariantAnimation::valueChanged, cover, [cover](const QVariant &x) { cover->move(x.toInt(), 0); });
    connect(slide, &QVariantAnimation::finished, cover, [cover] { cover->deleteLater(); });
    slide->start();
}

void ServerSelectionPage::_endEntrances()
{
    // The page fades as a whole when it closes: an entrance still painting through
    // its own effect inside that fade would draw nothing at all.
    for (QScrollArea *area : std::as_const(m_tabAreas))
        if (QWidget *content = area->widget())
            for (QWidget *part : content->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (dynamic_cast<RevealEffect *>(part->graphicsEffect()))
                    part->setGraphicsEffect(nullptr);
}

QWidget *ServerSelectionPage::_buildGradientTab(int index)
{
    if (index == 0)
        return _buildResidentialTab();
    if (index == 1)
        return _buildUnlimitedTab();
    return _buildRelayTab();
}

QWidget *ServerSelectionPage::_buildResidentialTab()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 8, 12, 8);
    if (!_mobile.isEmpty()) {
        column->addWidget(slidingIn(_buildSectionHeader(QStringLiteral("serverselectionpage.Mobile_servers"),
                                              QStringLiteral("serverselectionpage.Residential_servers_info"), QStringLiteral("cellphone"))));
        column->addWidget(growingIn(_buildResidentialGrid(&ServerSelectionPage::_mobile, false, QStringLiteral("mobileGrid"))));
    }
    if (_promoLink.size() > 4)
        column->addWidget(_buildSorvik5PromoBox());
    auto *rotating = new QWidget;
    auto *row = new QHBoxLayout(rotating);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(t("serverselectionpage.Rotating_IP")));
    auto *check = new QCheckBox;
    m_rotatingCheck = check;
    check->setObjectName(QStringLiteral("rotatingIpCheck"));
    check->setToolTip(t("serverselectionpage.Rotating_IP_tooltip"));
    check->setChecked(_rotatingIp);
    connect(check, &QCheckBox::toggled, this, [this](bool on) { _toggleRotatingPort(on); });
    row->addWidget(check);
    column->addWidget(slidingIn(_buildSectionHeader(QStringLiteral("serverselectionpage.Dynamic_residential_servers"),
                                          QStringLiteral("serverselectionpage.Residential_servers_info"), QStringLiteral("autorenew"),
                                          rotating)));
    column->addWidget(growingIn(_buildDynamicResidentialGrid()));
    column->addWidget(slidingIn(_buildSectionHeader(QStringLiteral("serverselectionpage.Static_residential_servers"),
                                          QStringLiteral("serverselectionpage.Residential_servers_info"), QStringLiteral("home"))));
    column->addWidget(growingIn(_buildStaticResidentialGrid()));
    column->addStretch();
    return content;
}

QWidget *ServerSelectionPage::_buildUnlimitedTab()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 8, 12, 8);
    column->addWidget(slidingIn(_buildSectionHeader(QStringLiteral("serverselectionpage.Standard_servers"),
                                          QStringLiteral("serverselectionpage.Unlimited_servers_info"), QStringLiteral("flash"))));
    QWidget *standard = growingIn(_buildServerList(_standard));
    standard->setObjectName(QStringLiteral("standardServerList"));
    column->addWidget(standard);
    column->addWidget(slidingIn(_buildSectionHeader(QStringLiteral("serverselectionpage.IPV6_only_servers"),
                                          QStringLiteral("serverselectionpage.Unlimited_servers_info"), QStringLiteral("numeric-6-box-outline"))));
    QWidget *ipv6 = growingIn(_buildServerList(_ipv6Only));
    ipv6->setObjectName(QStringLiteral("ipv6ServerList"));
    column->addWidget(ipv6);
    column->addStretch();
    return content;
}

QWidget *ServerSelectionPage::_buildRelayTab()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 8, 12, 8);
    column->addWidget(slidingIn(_buildSectionHeaderWithButton()));
    column->addWidget(growingIn(_buildSorvikServerList()));
    column->addStretch();
    return content;
}

QWidget *ServerSelectionPage::_buildSectionHeader(const QString &titleKey, const QString &infoKey, const QString &icon,
                                                  QWidget *trailing)
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 10, 0, 4);
    auto *mark = new QLabel;
    icons::setIcon(mark, icon, 20, palette().color(QPalette::WindowText));
    row->addWidget(mark);
    auto *title = new QLabel(engine::tr(titleKey));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    row->addWidget(title);
    auto *info = new QToolButton;
    info->setObjectName(QStringLiteral("sectionInfo"));
    icons::setIcon(info, QStringLiteral("information-outline"), 16);
    info->setAutoRaise(true);
    info->setToolTip(t("serverselectionpage.server_use_info"));
    connect(info, &QToolButton::clicked, this, [this, infoKey] { _showAlertInfoMessage(infoKey); });
    row->addWidget(info);
    row->addStretch();
    if (trailing)
        row->addWidget(trailing);
    return header;
}

QWidget *ServerSelectionPage::_buildCountryFlag(const QString &flagImg)
{
    auto *flag = new QLabel;
    flag->setObjectName(QStringLiteral("countryFlag"));
    flag->setFixedSize(32, 24);
    flag->setAlignment(Qt::AlignCenter);
    if (flagImg.isEmpty()) {
        flag->setText(QStringLiteral("?"));
        flag->setStyleSheet(QStringLiteral("background: grey; color: white; border-radius: 3px;"));
        return flag;
    }
    // Drawn as a picture: the emoji font's flag, or the code in a badge when it has none.
    QString code;
    for (const char32_t symbol : flagText(flagImg).toUcs4())
        if (symbol >= 0x1F1E6)
            code += QChar(char16_t(symbol - 127397));
    flag->setPixmap(flags::flagPixmap(code, QSize(32, 24)));
    flag->setProperty("countryCode", code);
    return flag;
}

ServerSelectionGrid *ServerSelectionPage::_buildResidentialGrid(const ServerList ServerSelectionPage::*servers, bool dynamic,
                                                                 const QString &name)
{
    auto *grid = new ServerSelectionGrid;
    grid->setObjectName(name);
    grid->setServers(this->*servers, dynamic);
    grid->setSelectedId(_selectedId);
    if (dynamic) {
        auto *add = new QPushButton(t("serverselectionpage.Add_dynamic_residential"));
        icons::setIcon(add, QStringLiteral("plus"), 16);
        add->setObjectName(QStringLiteral("addDynamicResidential"));
        add->setCursor(Qt::PointingHandCursor);
        add->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; }").arg(CardStyle::kOrange));
        connect(add, &QPushButton::clicked, this, [this] { _navigateToAllocationPage(); });
        grid->setLeadingWidget(add);
        m_dynamicGrid = grid;
        connect(grid, &ServerSelectionGrid::deleteTapped, this, [this](const QString &id) { _deleteDynamicResidentialServer(id); });
    }
    // The list as it stands at the tap: the dynamic one is reloaded in place.
    connect(grid, &ServerSelectionGrid::serverTapped, this, [this, servers](const QString &id) {
        for (const ServerRecord &record : this->*servers)
            if (record.value(QStringLiteral("id")).toString() == id) {
                _select(record);
                return;
            }
    });
    m_grids.append(grid);
    return grid;
}

QWidget *ServerSelectionPage::_buildStaticResidentialGrid()
{
    return _buildResidentialGrid(&ServerSelectionPage::_staticResidential, false, QStringLiteral("staticResidentialGrid"));
}

QWidget *ServerSelectionPage::_buildDynamicResidentialGrid()
{
    return _buildResidentialGrid(&ServerSelectionPage::_dynamicResidential, true, QStringLiteral("dynamicResidentialGrid"));
}
