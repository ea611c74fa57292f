#include "screens/network_acceleration/subpages/rule_editor_page.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/network_acceleration/subpages/control_panel_dialogs.h"
#include "screens/network_acceleration/subpages/rule_editor_app_tab.h"
#include "screens/network_acceleration/subpages/rule_editor_tun_tab.h"
#include "screens/network_acceleration/subpages/rule_editor_website_tab.h"
#include "services/proxy_service.h"
#include "utils/settings.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"

#include <QAbstractButton>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

using engine::t;

const QColor kBadgeGrey(0x9E, 0x9E, 0x9E);

// A tab label: the title and, when the tab has a place in the layer order, its badge.
class RuleTabButton : public QAbstractButton {
public:
    explicit RuleTabButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!isChecked())
            return;
        QPainter painter(this);
        painter.fillRect(QRect(0, height() - 3, width(), 3), engine::AppTheme::current().primary);
    }
};

QCoro::Task<> reconnectAfterChange()
{
    const QVariantMap reply = co_await ProxyService::instance().checkToReconnect();
    if (!reply.value(QStringLiteral("success")).toBool())
        ControlPanelDialogs::showReconnectFailed(reply.value(QStringLiteral("error")).toString());
}

} // namespace

RuleEditorPage::RuleEditorPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RuleEditorPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);

    auto *header = new QLabel(t("network_acceleration.rule_editor_page.title"), this);
    header->setObjectName(QStringLiteral("ruleEditorTitle"));
    QFont hf = header->font();
    hf.setPointSize(24);
    hf.setBold(true);
    header->setFont(hf);
    layout->addWidget(header);

    // The proxy mode decides the badges, so it is read before the labels are made.
    _loadProxyMode();

    // The tab row scrolls sideways when its labels do not fit.
    auto *tabScroll = new QScrollArea(this);
    tabScroll->setObjectName(QStringLiteral("ruleTabScroll"));
    tabScroll->setFrameShape(QFrame::NoFrame);
    tabScroll->setWidgetResizable(true);
    tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *tabHolder = new QWidget(tabScroll);
    m_tabRow = new QHBoxLayout(tabHolder);
    m_tabRow->setContentsMargins(0, 0, 0, 0);
    m_tabRow->setSpacing(4);
    m_tabRow->addStretch();
    const char *titles[] = {"network_acceleration_fix.rule_editor_page.app_rules",
                            "network_acceleration_fix.rule_editor_page.website_rules",
                            "network_acceleration_fix.rule_editor_page.tun_rules"};
    for (int i = 0; i < 3; ++i)
        m_tabRow->addWidget(_buildTabLabel(t(titles[i]), i));
    m_tabRow->addStretch(0);
    tabScroll->setWidget(tabHolder);
    tabScroll->setFixedHeight(tabHolder->sizeHint().height() + tabScroll->horizontalScrollBar()->sizeHint().height());
    layout->addWidget(tabScroll);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("ruleEditorTabs"));
    m_tunTab = new RuleEditorTunTab(this);
    m_appTab = new RuleEditorAppTab(this);
    m_websiteTab = new RuleEditorWebsiteTab(this);
    m_stack->addWidget(m_appTab);
    m_stack->addWidget(m_websiteTab);
    m_stack->addWidget(m_tunTab);
    layout->addWidget(m_stack, 1);

    m_tunTab->_loadPortRules();
    m_appTab->rebuild();
    m_websiteTab->_loadUserRules();
    _loadApps();
    selectTab(0);
}

int RuleEditorPage::badgeNumber(const QString &proxyMode, int tab)
{
    if (proxyMode == QStringLiteral("tun"))
        return tab + 1;
    if (proxyMode == QStringLiteral("tunfix")) {
        static const int order[] = {2, 1, 3};
        return tab >= 0 && tab < 3 ? order[tab] : 0;
    }
    return tab == 1 ? 1 : 0;
}

int RuleEditorPage::currentTab() const { return m_stack->currentIndex(); }

QVariantMap RuleEditorPage::viewState() const
{
    QVariantMap state{{QStringLiteral("tab"), currentTab()},
                      {QStringLiteral("appList"), m_appTabIndex},
                      {QStringLiteral("websiteEntry"), m_websiteTab->selectedEntry()},
                      {QStringLiteral("websiteEdited"), m_websiteTab->contentEdited()}};
    // The edited text comes back without a load, which is what learns that the file is not UTF-8.
    if (const QByteArray bytes = m_websiteTab->notUtf8Bytes(); !bytes.isNull() && m_websiteTab->contentEdited()) {
        state.insert(QStringLiteral("websiteNotUtf8"), bytes);
        state.insert(QStringLiteral("websiteShownText"), m_websiteTab->notUtf8Text());
    }
    return state;
}

void RuleEditorPage::restoreViewState(const QVariantMap &state)
{
    setAppTabIndex(state.value(QStringLiteral("appList"), m_appTabIndex).toInt());
    m_websiteTab->selectEntry(state.value(QStringLiteral("websiteEntry")).toInt());
    if (state.value(QStringLiteral("websiteEdited")).toBool()) {
        m_websiteTab->stopLoadingContent();
        if (state.contains(QStringLiteral("websiteNotUtf8")))
            m_websiteTab->keepNotUtf8(state.value(QStringLiteral("websiteNotUtf8")).toByteArray(),
                                      state.value(QStringLiteral("websiteShownText")).toString());
    }
    selectTab(state.value(QStringLiteral("tab")).toInt());
}

void RuleEditorPage::selectTab(int index)
{
    if (index < 0 || index > 2)
        return;
    m_stack->setCurrentIndex(index);
    for (int i = 0; i < m_tabButtons.size(); ++i)
        m_tabButtons[i]->setChecked(i == index);
    _rebuildTabLabels();
    if (index == 2)
        m_tunTab->rebuild();
}

void RuleEditorPage::setAppTabIndex(int index)
{
    m_appTabIndex = std::clamp(index, 0, 2);
    m_appTab->rebuild();
}

void RuleEditorPage::_loadProxyMode()
{
    m_globalMode = Setting::globalMode.get();
    m_proxyMode = Setting::proxyMode.get();
    m_appRuleMode = int(std::clamp<qint64>(Setting::appRuleMode.get(), -1, 3));
    m_appTabIndex = std::clamp(m_appRuleMode, 0, 2);
}

QCoro::Task<> RuleEditorPage::_loadApps()
{
    QPointer<RuleEditorPage> self(this);
    co_await m_appRules.loadAllApps();
    if (self)
        self->m_appTab->rebuild();
}

QWidget *RuleEditorPage::_buildGlobalModeWarning(QWidget *parent) const
{
    auto *banner = new QFrame(parent);
    banner->setObjectName(QStringLiteral("globalModeWarning"));
    if (!m_globalMode) {
        banner->setFixedSize(0, 0);
        return banner;
    }
    banner->setStyleSheet(QStringLiteral("QFrame#globalModeWarning { background: %1; border: 1px solid %2;"
                                         " border-radius: 8px; }")
                              .arg(engine::AppTheme::current().tint(CardStyle::orangeColour()).name(), CardStyle::kOrange));
    auto *row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 8, 12, 8);
    auto *icon = new QLabel(banner);
    icon->setStyleSheet(QStringLiteral("border: none;"));
    icons::setIcon(icon, QStringLiteral("information-outline"), 20, CardStyle::orangeColour());
    row->addWidget(icon);
    auto *text = new QLabel(t("network_acceleration_fix.rule_editor_page.global_mode_warning"), banner);
    text->setObjectName(QStringLiteral("globalModeWarningText"));
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("border: none;"));
    row->addWidget(text, 1);
    return banner;
}

void RuleEditorPage::_applyRuleChanges() { reconnectAfterChange(); }

void RuleEditorPage::_showSaveFailed()
{
    engine::Messages::showBottomMessage(t("network_acceleration.rule_editor_page.save_failed"), true, 2000);
}

void RuleEditorPage::clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setObjectName(QString());
            for (QObject *inner : w->findChildren<QObject *>())
                inner->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
}

QAbstractButton *RuleEditorPage::_buildTabLabel(const QString &title, int index)
{
    auto *button = new RuleTabButton(this);
    button->setObjectName(QStringLiteral("ruleTab_%1").arg(index));
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(12, 8, 12, 10);
    row->setSpacing(6);
    auto *label = new QLabel(title, button);
    label->setObjectName(QStringLiteral("ruleTabTitle_%1").arg(index));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
    const int number = badgeNumber(m_proxyMode, index);
    if (number > 0) {
        auto *badge = new QLabel(QString::number(number), button);
        badge->setObjectName(QStringLiteral("ruleTabBadge_%1").arg(index));
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(16, 16);
        QFont bf = badge->font();
        bf.setPointSize(12);
        bf.setBold(true);
        badge->setFont(bf);
        const QColor colour = m_globalMode ? kBadgeGrey : CardStyle::greenColour();
        badge->setProperty("badgeColour", colour.name());
        badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px;")
                                 .arg(colour.name(), engine::readableTextColour(colour).name()));
        row->addWidget(badge);
    }
    connect(button, &QAbstractButton::clicked, this, [this, index] { selectTab(index); });
    m_tabButtons.append(button);
    return button;
}

void RuleEditorPage::_rebuildTabLabels()
{
    const QColor primary = engine::AppTheme::current().primary;
    for (int i = 0; i < m_tabButtons.size(); ++i) {
        auto *label = m_tabButtons[i]->findChild<QLabel *>(QStringLiteral("ruleTabTitle_%1").arg(i));
        if (label)
            label->setStyleSheet(QStringLiteral("color: %1;").arg(m_tabButtons[i]->isChecked() && primary.isValid()
                                                                     ? primary.name()
                                                                     : CardStyle::grey().name()));
        m_tabButtons[i]->update();
    }
}

void RuleEditorPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Right-aligned tabs on a wide window, left-aligned below 600 px: the window's
    // width decides, not the page's beside the sidebar.
    const bool wide = window()->width() >= engine::kDialogFillBreakpoint;
    m_tabRow->setStretch(0, wide ? 1 : 0);
    m_tabRow->setStretch(m_tabRow->count() - 1, wide ? 0 : 1);
}
