#include "screens/network_acceleration/subpages/server_selection_page.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "screens/home_page/screen_waits.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/network_acceleration/subpages/server_selection_grid.h"
#include "utils/log_categories.h"
#include "utils/server_core_manage.h"
#include "utils/settings.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"
#include "widgets/markdown_content_widget.h"
#include "utils/outside_url.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

int parseId(const QString &id)
{
    bool ok = false;
    const qint64 n = id.toLongLong(&ok);
    return ok ? int(qBound<qint64>(qint64(INT_MIN), n, qint64(INT_MAX))) : 0;
}

} // namespace

ServerSelectionPage::ServerSelectionPage(std::optional<QString> currentServerId, OnServerSelected onServerSelected,
                                         bool showRelayTab, QWidget *parent)
    : QWidget(parent), _onServerSelected(std::move(onServerSelected)), _showRelayTab(showRelayTab)
{
    setObjectName(QStringLiteral("ServerSelectionPage"));
    setAutoFillBackground(true);
    if (parent) {
        // Shown in place of the panel's content: it covers its parent and follows its size.
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
    _initialTab = initialTabFor(currentServerId, showRelayTab);
    _selectedId = currentServerId.value_or(QString());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("serverBackButton"));
    icons::setIcon(back, QStringLiteral("arrow-left"), 20);
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] {
        _endEntrances();
        if (_onServerSelected)
            _onServerSelected(std::nullopt, false);
    });
    auto *title = new QLabel(engine::t("serverselectionpage.Select_server"), this);
    title->setObjectName(QStringLiteral("serverPageTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    bar->addWidget(back);
    bar->addWidget(title, 1);
    bar->addSpacing(back->sizeHint().width());
    layout->addLayout(bar);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("serverTabBar"));
    m_tabs->setExpanding(true);
    m_tabs->addTab(engine::t("serverselectionpage.Residential_servers"));
    m_tabs->setTabIcon(0, icons::icon(QStringLiteral("new-box"), 16, CardStyle::orangeColour()));
    m_tabs->addTab(engine::t("serverselectionpage.Unlimited_servers"));
    if (_showRelayTab)
        m_tabs->addTab(engine::t("serverselectionpage.sorvik_servers"));
    m_tabs->setCurrentIndex(_initialTab);
    layout->addWidget(m_tabs);

    m_body = new QStackedWidget(this);
    for (int i = 0; i < m_tabs->count(); ++i) {
        auto *area = new QScrollArea(m_body);
        area->setObjectName(QStringLiteral("serverTab%1").arg(i));
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        m_tabAreas.append(area);
        m_body->addWidget(area);
    }
    m_spinner = new QWidget(m_body);
    auto *centre = new QVBoxLayout(m_spinner);
    centre->addStretch();
    centre->addWidget(CardStyle::spinner(QStringLiteral("serverPageLoading"), 160, m_spinner), 0, Qt::AlignCenter);
    centre->addStretch();
    m_body->addWidget(m_spinner);
    layout->addWidget(m_body, 1);
    // The tabs' contents do not depend on which is shown: a change only shows another.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        _styleTabs();
        if (_loading)
            return;
        m_body->setCurrentIndex(index);
        _revealCurrentTab();
    });

    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("serverFooter"));
    m_footerSlot = new QVBoxLayout(m_footer);
    m_footerSlot->setContentsMargins(12, 4, 12, 8);
    layout->addWidget(m_footer);
    // A style sheet reads the palette once: the selected rows read the new theme's.
    connect(&engine::AppTheme::instance(), &engine::AppTheme::themeChanged, this, [this] { _showSelection(_selectedId); },
            Qt::QueuedConnection);

    _rebuild();
    _loadServers();
}

int ServerSelectionPage::initialTabFor(const std::optional<QString> &currentServerId, bool showRelayTab)
{
    if (!currentServerId)
        return 1;
    const int n = parseId(*currentServerId);
    if (n > 1000000)
        return showRelayTab ? 2 : 1;
    if (n > 15000)
        return 0;
    return 1;
}

QString ServerSelectionPage::flagText(const QString &flagImg)
{
    if (flagImg.isEmpty())
        return QStringLiteral("?");
    QString code = flagImg.left(2).toUpper();
    if (code == QLatin1String("TW") || code == QLatin1String("HK") || code == QLatin1String("MO"))
        code = QStringLiteral("CN");
    else if (code == QLatin1String("UK"))
        code = QStringLiteral("GB");
    QString flag;
    for (const QChar c : code) {
        // Only letters have regional indicators; anything else would be no flag at all.
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            return QStringLiteral("?");
        const char32_t symbol = char32_t(c.unicode()) + 127397;
        flag += QString::fromUcs4(&symbol, 1);
    }
    // A single letter makes half a flag, which no font draws.
    return code.size() == 2 ? flag : QStringLiteral("?");
}

int ServerSelectionPage::currentTab() const { return m_tabs->currentIndex(); }
int ServerSelectionPage::tabCount() const { return m_tabs->count(); }

bool ServerSelectionPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

ServerSelectionGrid *ServerSelectionPage::grid(const QString &name) const
{
    for (const QPointer<ServerSelectionGrid> &g : m_grids)
        if (g && g->objectName() == name)
            return g;
    return nullptr;
}

// ---- loading

QCoro::Task<> ServerSelectionPage::_loadServers()
{
    QPointer<ServerSelectionPage> self(this);
    _loading = true;
    _rebuild();
    const qint64 promoMax = Setting::sorvikPromoMax.get();
    const qint64 promoCount = Setting::sorvikPromoShown.get();
    if (promoCount < promoMax) {
        _promoLink = Setting::sorvikAppLink.get();
        if (_promoLink.size() > 4)
            Setting::sorvikPromoShown.set(promoCount + 1);
    }
    try {
        ServerList standard = co_await ServerCoreManager::getAllServersList();
        ServerList relays = co_await ServerCoreManager::getSorvikServers();
        ServerList dynamic = co_await ServerCoreManager::getDynamicResidentialServers();
        ServerList mobile = co_await ServerCoreManager::getMobileServers();
        ServerList staticRes = co_await ServerCoreManager::getStaticResidentialServers();
        ServerList ipv6 = co_await ServerCoreManager::getOnlyIPV6Servers();
        if (!self)
            co_return;
        _rotatingIp = Setting::resRotatingPort.get();
        _standard = std::move(standard);
        _relays = std::move(relays);
        _dynamicResidential = std::move(dynamic);
        _mobile = std::move(mobile);
        _staticResidential = std::move(staticRes);
        _ipv6Only = std::move(ipv6);
        _loading = false;
        ++_loadCount;
        _rebuild();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _loading = false;
        _rebuild();
        engine::Messages::showBottomMessage(QStringLiteral("Load servers failed: ") + QString::fromUtf8(e.what()), true, kPlainMessageMs);
        co_return;
    }
    _initLoadLatency();
    QTimer::singleShot(100, this, [this] { _checkFirstTimeAndShowNewFeature(); });
}

QCoro::Task<> ServerSelectionPage::_checkFirstTimeAndShowNewFeature()
{
    QPointer<ServerSelectionPage> self(this);
    if (!isVisible() || Setting::firstSelectServer.get() != 0)
        co_return;
    Setting::firstSelectServer.set(1);
    co_await sleepMs(100);
    if (!self)
        co_return;
    QWidget *top = window();
    auto *dialog = new SimpleDialog(engine::t("serverselectionpage.new_feature_title"),
                                    engine::t("serverselectionpage.new_feature_description") + QStringLiteral("\n\n")
                                        + engine::t("serverselectionpage.new_feature_benefits"),
                                    okButton(engine::t("common.actions.ok")),
                                    top && top->width() < 600 ? top->width() - 32 : 400);
    dialog->setObjectName(QStringLiteral("newFeatureDialog"));
    dialog->setTitleIcon(QStringLiteral("new-box"), CardStyle::orangeColour());
    co_await SimpleDialog::open(dialog);
    if (!self)
        co_return;
    co_await sleepMs(200);
    if (!self)
        co_return;
    if (!m_tabs) {
        qCDebug(lcUi).noquote() << "TabController is null";
        co_return;
    }
    qCDebug(lcUi).noquote() << "Current tab index: " << m_tabs->currentIndex();
    _animateToTab(0, kTabMoveMs);
    qCDebug(lcUi).noquote() << "Switching to tab 0 (Residential)";
}

void ServerSelectionPage::_toggleRotatingPort(bool value)
{
    // Only the switch shows it: the records take it when they are next built.
    Setting::resRotatingPort.set(value);
    _rotatingIp = Setting::resRotatingPort.get();
    if (m_rotatingCheck && m_rotatingCheck->isChecked() != _rotatingIp) {
        const QSignalBlocker quiet(m_rotatingCheck);
        m_rotatingCheck->setChecked(_rotatingIp);
    }
}

QCoro::Task<> ServerSelectionPage::_showAlertInfoMessage(QString infoKey)
{
    QWidget *top = window();
    auto *dialog = new SimpleDialog(engine::t("serverselectionpage.server_use_info"), QString(),
                                    okButton(engine::t("common.actions.ok")),
                                    top && top->width() < 600 ? top->width() - 4 : 500);
    dialog->setObjectName(QStringLiteral("serverInfoDialog"));
    dialog->addCloseButton(engine::t("common.actions.close"));
    auto *divider = new QFrame(dialog);
    divider->setObjectName(QStringLiteral("serverInfoDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    dialog->body()->addWidget(divider);
    MarkdownContentWidget::Config config;
    config.markdownText = engine::tr(infoKey);
    config.cacheVersion = -1;
    auto *content = new MarkdownContentWidget(config, dialog);
    content->setObjectName(QStringLiteral("serverInfoText"));
    content->setMaximumHeight(480);
    dialog->body()->addWidget(content);
    co_await SimpleDialog::open(dialog);
}

void ServerSelectionPage::_select(const ServerRecord &record)
{
    const QString previous = _selectedId;
    _selectedId = record.value(QStringLiteral("id")).toString();
    // The check mark moves: the old and the new row or cell are drawn again, nothing else.
    _showSelection(previous);
    _showSelection(_selectedId);
    _endEntrances();
    const ServerRecord copy = record;
    QPointer<ServerSelectionPage> self(this);
    QTimer::singleShot(kSelectDelayMs, this, [self, copy] {
        if (self && self->_onServerSelected)
            self->_onServerSelected(copy, false);
    });
}

// ---- drawing

void ServerSelectionPage::_styleTabs()
{
    for (int i = 0; i < m_tabs->count(); ++i)
        m_tabs->setTabTextColor(i, i == m_tabs->currentIndex() ? palette().color(QPalette::WindowText)
                                                                : palette().color(QPalette::PlaceholderText));
    m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab:selected { font-weight: bold; border-bottom: 3px solid %1; }")
                              .arg(m_tabs->currentIndex() == 0   ? CardStyle::kOrange
                                   : m_tabs->currentIndex() == 1 ? QStringLiteral("#2196F3")
                                                                 : QStringLiteral("#9C27B0")));
}

void ServerSelectionPage::_revealCurrentTab()
{
    // Only a newly shown tab makes its entrance; a rebuild after a click does not replay it.
    if (m_revealedTab == m_tabs->currentIndex())
        return;
    m_revealedTab = m_tabs->currentIndex();
    _revealTab(m_revealedTab);
}

void ServerSelectionPage::_rebuild()
{
    _styleTabs();
    if (_loading) {
        m_body->setCurrentWidget(m_spinner);
        m_footer->hide();
        m_revealedTab = -1;
        return;
    }
    m_body->setCurrentIndex(m_tabs->currentIndex());
    m_latencyBadges.clear();
    m_rows.clear();
    m_grids.clear();
    for (int i = 0; i < m_tabAreas.size(); ++i) {
        QScrollArea *area = m_tabAreas.at(i);
        const int scroll = area->verticalScrollBar() ? area->verticalScrollBar()->value() : 0;
        // Rebuilds often start from a click inside the old content: it goes later.
        if (QWidget *old = area->takeWidget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        area->setWidget(_buildGradientTab(i));
        area->verticalScrollBar()->setValue(scroll);
    }
    _revealCurrentTab();
    _rebuildFooter();
}

QWidget *ServerSelectionPage::_buildServerList(const ServerList &servers)
{
    QFrame *box = CardStyle::card(nullptr, QStringLiteral("serverCard"), 10);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    if (servers.isEmpty()) {
        auto *empty = new QLabel(engine::t("serverselectionpage.No_servers_available"), box);
        empty->setObjectName(QStringLiteral("noServersAvailable"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(0, 16, 0, 16);
        column->addWidget(empty);
        return box;
    }
    for (int i = 0; i < servers.size(); ++i) {
        const ServerRecord &record = servers.at(i);
        const QString id = record.value(QStringLiteral("id")).toString();
        QPushButton *rowButton = _addListRow(box, column, i, id, QStringLiteral("serverRow_") + id, true, 44);
        auto *row = new QHBoxLayout(rowButton);
        row->setContentsMargins(12, 4, 12, 4);
        row->addWidget(_buildCountryFlag(record.value(QStringLiteral("flagImg")).toString()));
        auto *name = new QLabel(record.value(QStringLiteral("namecn")).toString());
        name->setObjectName(QStringLiteral("serverName"));
        // The catalogue is outside text.
        name->setTextFormat(Qt::PlainText);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        row->addWidget(name, 1);
        auto *check = new QLabel;
        check->setObjectName(QStringLiteral("selectedMark"));
        row->addWidget(check);
        row->addWidget(_buildLatencyIndicator(id));
        _styleRow(rowButton, id == _selectedId);
        connect(rowButton, &QPushButton::clicked, this, [this, record] { _select(record); });
    }
    return box;
}

void ServerSelectionPage::_styleRow(QPushButton *row, bool selected)
{
    row->setProperty("selected", selected);
    auto *check = row->findChild<QLabel *>(QStringLiteral("selectedMark"));
    if (row->property("highlightSelection").toBool()) {
        // Text on the highlight takes its own colour, readable in both themes.
        row->setStyleSheet(selected ? QStringLiteral("QPushButton { background: palette(highlight); border: none; }"
                                                     " QLabel#serverName, QLabel#selectedMark { color: palette(highlighted-text); }")
                                    : QString());
        if (check && selected)
            icons::setIcon(check, QStringLiteral("check"), 18, row->palette().color(QPalette::HighlightedText));
    } else if (check && selected) {
        icons::setIcon(check, QStringLiteral("check"), 18);
    }
    if (check)
        check->setVisible(selected);
}

void ServerSelectionPage::_showSelection(const QString &id)
{
    if (id.isEmpty())
        return;
    const QList<QPointer<QPushButton>> rows = m_rows.values(id);
    for (const QPointer<QPushButton> &row : rows)
        if (row)
            _styleRow(row, id == _selectedId);
    for (const QPointer<ServerSelectionGrid> &g : m_grids)
        if (g)
            g->setSelectedId(_selectedId);
    // The row's ground changed under its latency text.
    _updateLatencyBadges(id);
}

QPushButton *ServerSelectionPage::_addListRow(QWidget *card, QVBoxLayout *column, int index, const QString &id,
                                              const QString &name, bool highlight, int minimumHeight)
{
    if (index > 0) {
        auto *line = new QFrame(card);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: palette(midlight);"));
        column->addWidget(line);
    }
    auto *row = new QPushButton(card);
    row->setObjectName(name);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(minimumHeight);
    row->setProperty("highlightSelection", highlight);
    column->addWidget(row);
    m_rows.insert(id, row);
    return row;
}

QWidget *ServerSelectionPage::_buildSorvik5PromoBox()
{
    QFrame *box = CardStyle::card(nullptr, QStringLiteral("serverCard"), 10);
    box->setObjectName(QStringLiteral("sorvikPromoBox"));
    auto *row = new QHBoxLayout(box);
    auto *infoMark = new QLabel;
    icons::setIcon(infoMark, QStringLiteral("information"), 18, palette().color(QPalette::WindowText));
    row->addWidget(infoMark);
    auto *text = new QLabel(engine::t("serverselectionpage.Download_sorvik_app_tooltip"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto *button = new QPushButton(engine::t("serverselectionpage.Download_sorvik_app"));
    button->setObjectName(QStringLiteral("sorvikPromoButton"));
    const QString link = _promoLink;
    connect(button, &QPushButton::clicked, this, [this, link] {
        if (OutsideUrl::open(link) == OutsideUrl::Result::failed)
            engine::Messages::showTitledMessage(engine::t("common.status.error"), QStringLiteral("Open link failed."));
    });
    row->addWidget(button);
    return box;
}
