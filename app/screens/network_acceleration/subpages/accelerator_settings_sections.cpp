// The network settings page's layout: the header, one section after another,
// the footer, and the redraw of every control from the model.
#include "screens/network_acceleration/subpages/accelerator_settings_page.h"

#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/network_acceleration/subpages/accelerator_settings_tiles.h"
#include "utils/appsetting.h"
#include "utils/settings.h"
#include "widgets/reading_order.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using engine::t;

const QStringList &dnsProtocols()
{
    static const QStringList protocols{QStringLiteral("https"), QStringLiteral("udp"), QStringLiteral("tls"),
                                       QStringLiteral("tcp")};
    return protocols;
}

QLineEdit *lineEdit(QWidget *parent, const QString &name)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    return field;
}

void selectData(QComboBox *box, const std::optional<QString> &value)
{
    QSignalBlocker block(box);
    box->setCurrentIndex(value ? box->findData(*value) : -1);
}

QString portHint(int port)
{
    return t("network_acceleration.accelerator_settings.default_port").replace(QStringLiteral("{port}"), QString::number(port));
}

} // namespace

// ---- layout

void AcceleratorSettingsPage::build()
{
    _httpPortController = lineEdit(this, QStringLiteral("httpPortField"));
    _socksPortController = lineEdit(this, QStringLiteral("socksPortField"));
    _sharePortController = lineEdit(this, QStringLiteral("sharePortField"));
    _shareUserController = lineEdit(this, QStringLiteral("shareUserField"));
    _sharePassController = lineEdit(this, QStringLiteral("sharePassField"));
    _dnsProxyServerController = lineEdit(this, QStringLiteral("dnsProxyServerField"));
    _dnsLocalServerController = lineEdit(this, QStringLiteral("dnsLocalServerField"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildHeader());

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(m_scroll);
    auto *sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 12);
    sections->setSpacing(0);

    const auto section = [&](const QString &title) {
        if (sections->count() > 0)
            sections->addWidget(CardStyle::divider(content, CardStyle::kCardBorder));
        sections->addWidget(_buildSectionHeader(title));
        auto *column = new QVBoxLayout;
        column->setSpacing(0);
        sections->addLayout(column);
        return column;
    };
    _buildServerAccessSection(section(t("network_acceleration.accelerator_settings.server_access")));
    _buildTunSection(section(t("network_acceleration_fix.accelerator_settings.tun_settings")));
    _buildLocalProxySection(section(t("network_acceleration.accelerator_settings.local_proxy")));
    _buildSharingSection(section(t("network_acceleration.accelerator_settings.sharing")), content);
    _buildBrowserSection(section(t("chromium_launch.settings_title")));
    _buildAgentSection(section(t("agent_api.section_title")), content);

    sections->addStretch(1);
    m_scroll->setWidget(content);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(CardStyle::divider(this, CardStyle::kCardBorder));
    layout->addWidget(_buildFooter());
    _rebuild();
    // The fields were made first, for the model to hold; Tab goes as the page reads.
    ReadingOrder::apply(this);
}

void AcceleratorSettingsPage::_addSwitches(QVBoxLayout *column, std::initializer_list<SwitchRow> rows)
{
    for (const SwitchRow &row : rows) {
        const QString &key = row.key;
        addTile(column, _buildSwitchTile(key, t(row.title), t(row.description), QString::fromLatin1(row.icon),
                                         [this, key](bool on) { _setAtOnce(key, on); }));
    }
}

void AcceleratorSettingsPage::_buildServerAccessSection(QVBoxLayout *access)
{
    _addSwitches(access, {{Setting::dnsRemoteFirst.key(), "network_acceleration_fix.accelerator_settings.dns_remote_first",
                           "network_acceleration_fix.accelerator_settings.dns_remote_first_desc", "swap-horizontal"}});
    addTile(access, _buildServerSelectTile(
                        QStringLiteral("serverHost"), t("network_acceleration.accelerator_settings.server_host"),
                        t("network_acceleration.accelerator_settings.server_host_desc"), QStringLiteral("cloud"),
                        [this](QString host) { _onServerHostChanged(std::move(host)); },
                        [this] { _testServerHost(); }));
    addTile(access, _buildServerSelectTile(
                        QStringLiteral("authApiHost"), t("network_acceleration.accelerator_settings.auth_api_host"),
                        t("network_acceleration.accelerator_settings.auth_api_host_desc"), QStringLiteral("shield-outline"),
                        [this](QString host) { _onAuthApiHostChanged(std::move(host)); },
                        [this] { _testAuthApiHost(); }));
}

void AcceleratorSettingsPage::_buildTunSection(QVBoxLayout *tun)
{
    _addSwitches(tun, {{Setting::tunProxyTwoProcess.key(), "network_acceleration_fix.accelerator_settings.tun_two_process",
                        "network_acceleration_fix.accelerator_settings.tun_two_process_desc", "call-split"},
                       {Setting::tunDnsProxyDetour.key(), "network_acceleration_fix.accelerator_settings.tun_dns_proxy",
                        "network_acceleration_fix.accelerator_settings.tun_dns_proxy_desc", "dns"},
                       {Setting::tunDnsFakeIp.key(), "network_acceleration_fix.accelerator_settings.tun_dns_fakeip",
                        "network_acceleration_fix.accelerator_settings.tun_dns_fakeip_desc", "incognito"}});
    addTile(tun, _buildSwitchTileUseCache(t("network_acceleration_fix.accelerator_settings.tun_cache"),
                                          t("network_acceleration_fix.accelerator_settings.tun_cache_desc"),
                                          QStringLiteral("database")));
    addTile(tun, _buildDnsTypeAndAddressTile(t("network_acceleration_fix.accelerator_settings.tun_dns_proxy_server"),
                                             t("network_acceleration_fix.accelerator_settings.tun_dns_proxy_server_desc"),
                                             _dnsProxyServerController, QStringLiteral("server-network"),
                                             Setting::tunDnsProxyType.key()));
    addTile(tun, _buildDnsTypeAndAddressTile(t("network_acceleration_fix.accelerator_settings.tun_dns_local_server"),
                                             t("network_acceleration_fix.accelerator_settings.tun_dns_local_server_desc"),
                                             _dnsLocalServerController, QStringLiteral("home"),
                                             Setting::tunDnsLocalType.key()));
    _dnsProxyServerController->setPlaceholderText(
        engine::tr(QStringLiteral("network_acceleration_fix.accelerator_settings.default_dns"))
            .replace(QStringLiteral("{dns}"), Setting::tunDnsProxyServer.defaultValue()));
}

void AcceleratorSettingsPage::_buildLocalProxySection(QVBoxLayout *local)
{
    addTile(local, _buildPortInputTile(t("network_acceleration.accelerator_settings.http_port"),
                                       t("network_acceleration.accelerator_settings.http_port_desc"),
                                       _httpPortController, portHint(int(Setting::httpPort.defaultValue())),
                                       QStringLiteral("swap-vertical")));
    addTile(local, _buildPortInputTile(t("network_acceleration.accelerator_settings.socks_port"),
                                       t("network_acceleration.accelerator_settings.socks_port_desc"),
                                       _socksPortController, portHint(int(Setting::socksPort.defaultValue())),
                                       QStringLiteral("swap-vertical")));
    _addSwitches(local, {{Setting::enableIpv6.key(), "network_acceleration_fix.accelerator_settings.enable_ipv6",
                          "network_acceleration_fix.accelerator_settings.enable_ipv6_desc", "numeric-6-box-outline"},
                         {Setting::canBackRunning.key(), "network_acceleration_fix.accelerator_settings.can_back_running",
                          "network_acceleration_fix.accelerator_settings.can_back_running_desc", "run"}});
}

void AcceleratorSettingsPage::_buildSharingSection(QVBoxLayout *sharing, QWidget *content)
{
    addTile(sharing, _buildSwitchTile(Setting::enableSharing.key(),
                                      t("network_acceleration.accelerator_settings.enable_sharing"),
                                      t("network_acceleration.accelerator_settings.enable_sharing_desc"),
                                      QStringLiteral("lan"), [this](bool on) {
                                          m_model.enableSharing = on;
                                          _rebuild();
                                      }));
    auto *shareIp = new SettingsTile(QStringLiteral("home"), t("network_acceleration.accelerator_settings.share_ip"),
                                     t("network_acceleration.accelerator_settings.share_ip_desc"), content);
    shareIp->setObjectName(QStringLiteral("tile_shareHost"));
    m_shareHosts = new QComboBox(shareIp);
    m_shareHosts->setObjectName(QStringLiteral("shareHostChoice"));
    connect(m_shareHosts, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_model.shareHost = m_shareHosts->itemText(index);
    });
    shareIp->controls()->addWidget(m_shareHosts);
    addTile(sharing, shareIp);
    SettingsTile *sharePort = _buildPortInputTile(t("network_acceleration.accelerator_settings.share_port"),
                                                  t("network_acceleration.accelerator_settings.share_port_desc"),
                                                  _sharePortController, portHint(int(Setting::sharePort.defaultValue())),
                                                  QStringLiteral("share-variant"));
    addTile(sharing, sharePort);
    SettingsTile *requireAuth = _buildSwitchTile(Setting::requireAuth.key(),
                                                 t("network_acceleration.accelerator_settings.require_auth"),
                                                 t("network_acceleration.accelerator_settings.require_auth_desc"),
                                                 QStringLiteral("lock"), [this](bool on) {
                                                     m_model.requireAuth = on;
                                                     _rebuild();
                                                 });
    addTile(sharing, requireAuth);
    SettingsTile *user = _buildCredentialInputTile(t("network_acceleration.accelerator_settings.username"),
                                                   t("network_acceleration.accelerator_settings.username_desc"),
                                                   _shareUserController, QStringLiteral("account"), false);
    addTile(sharing, user);
    SettingsTile *pass = _buildCredentialInputTile(t("network_acceleration.accelerator_settings.password"),
                                                   t("network_acceleration.accelerator_settings.password_desc"),
                                                   _sharePassController, QStringLiteral("key"), true);
    addTile(sharing, pass);
    m_sharingTiles = {shareIp, sharePort, requireAuth};
    m_authTiles = {user, pass};
}

void AcceleratorSettingsPage::_buildBrowserSection(QVBoxLayout *chrome)
{
    _addSwitches(chrome, {{Setting::showChromeProxy.key(), "chromium_launch.settings_proxy", "chromium_launch.launch_tooltip", "google-chrome"},
                          {Setting::showChromeDirect.key(), "chromium_launch.settings_direct", "chromium_launch.launch_direct_tooltip", "earth"},
                          {Setting::showChromeWebProxy.key(), "chromium_launch.settings_webproxy",
                           "chromium_launch.launch_webproxy_tooltip", "web"},
                          {Setting::enableProxyLang.key(), "chromium_launch.settings_proxy_lang", "chromium_launch.proxy_lang_tooltip",
                           "translate"}});
}

void AcceleratorSettingsPage::_buildAgentSection(QVBoxLayout *agent, QWidget *content)
{
    auto *usage = new SettingsTile(QStringLiteral("console"), t("agent_api.usage_title"), QString(), content);
    usage->setObjectName(QStringLiteral("tile_agentUsage"));
    m_agentAddress = usage->descriptionLabel();
    m_agentAddress->setObjectName(QStringLiteral("agentApiAddress"));
    m_agentAddress->setTextFormat(Qt::PlainText);
    m_agentAddress->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto *help = new QToolButton(usage);
    help->setObjectName(QStringLiteral("agentApiHelp"));
    icons::setIcon(help, QStringLiteral("help-circle-outline"), 18);
    help->setToolTip(t("agent_api.how_to_use"));
    help->setCursor(Qt::PointingHandCursor);
    connect(help, &QToolButton::clicked, this, [this] { _showAgentApiDialog(); });
    usage->controls()->addWidget(help);
    addTile(agent, usage);
    _addSwitches(agent, {{Setting::enableProxyApi.key(), "agent_api.enable", "agent_api.enable_desc", "console"}});
}

QWidget *AcceleratorSettingsPage::_buildHeader()
{
    auto *header = new QWidget(this);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(20, 16, 20, 8);
    auto *title = new QLabel(t("network_acceleration.accelerator_settings.title"), header);
    title->setObjectName(QStringLiteral("settingsTitle"));
    QFont big = title->font();
    big.setBold(true);
    big = engine::scaledFont(big, 1.4);
    title->setFont(big);
    auto *subtitle = new QLabel(t("network_acceleration.accelerator_settings.subtitle"), header);
    subtitle->setObjectName(QStringLiteral("settingsSubtitle"));
    subtitle->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(subtitle);
    return header;
}

QWidget *AcceleratorSettingsPage::_buildSectionHeader(const QString &title)
{
    auto *label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("sectionHeader"));
    label->setContentsMargins(16, 14, 16, 4);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    const auto colour = [label] {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(engine::AppTheme::current().primary.name()));
    };
    colour();
    connect(&engine::AppTheme::instance(), &engine::AppTheme::themeChanged, label, colour);
    return label;
}

QWidget *AcceleratorSettingsPage::_buildFooter()
{
    auto *footer = new QWidget(this);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 10, 16, 10);
    auto *reset = new QPushButton(t("network_acceleration.accelerator_settings.reset_defaults"), footer);
    reset->setObjectName(QStringLiteral("resetButton"));
    reset->setFlat(false);
    auto *save = new QPushButton(t("network_acceleration.accelerator_settings.save_settings"), footer);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setDefault(true);
    save->setStyleSheet(CardStyle::primaryButtonStyle());
    connect(reset, &QPushButton::clicked, this, [this] { _resetToDefaults(); });
    connect(save, &QPushButton::clicked, this, [this] { _saveSettings(); });
    row->addWidget(reset);
    row->addStretch(1);
    row->addWidget(save);
    return footer;
}

void AcceleratorSettingsPage::addTile(QVBoxLayout *section, QWidget *tile)
{
    if (section->count() > 0) {
        QWidget *line = CardStyle::divider(tile->parentWidget(), QStringLiteral("palette(midlight)"), 56);
        section->addWidget(line);
        // The divider comes and goes with the tile below it.
        tile->setProperty("divider", QVariant::fromValue<QObject *>(line));
    }
    section->addWidget(tile);
}

SettingsTile *AcceleratorSettingsPage::_buildSwitchTile(const QString &key, const QString &title,
                                                        const QString &description, const QString &icon,
                                                        std::function<void(bool)> onChanged)
{
    auto *tile = new SettingsTile(icon, title, description, this);
    tile->setObjectName(QStringLiteral("tile_") + key);
    auto *toggle = new SettingsSwitch(tile);
    toggle->setObjectName(QStringLiteral("switch_") + key);
    toggle->setEnabled(bool(onChanged));
    if (onChanged)
        connect(toggle, &SettingsSwitch::clicked, this, [onChanged](bool on) { onChanged(on); });
    tile->controls()->addWidget(toggle);
    m_switches.insert(key, toggle);
    return tile;
}

SettingsTile *AcceleratorSettingsPage::_buildSwitchTileUseCache(const QString &title, const QString &description,
                                                                const QString &icon)
{
    SettingsTile *tile = _buildSwitchTile(Setting::useTunCache.key(), title, description, icon,
                                          [this](bool on) { _setAtOnce(Setting::useTunCache.key(), on); });
    auto *clear = new QToolButton(tile);
    clear->setObjectName(QStringLiteral("clearTunCache"));
    icons::setIcon(clear, QStringLiteral("backspace"), 16);
    clear->setToolTip(QStringLiteral("Clear cache file"));
    clear->setCursor(Qt::PointingHandCursor);
    connect(clear, &QToolButton::clicked, this, [this] { _clearTunCache(); });
    tile->controls()->insertWidget(0, clear);
    return tile;
}

SettingsTile *AcceleratorSettingsPage::_buildServerSelectTile(const QString &name, const QString &title,
                                                              const QString &description, const QString &icon,
                                                              std::function<void(QString)> onChanged,
                                                              std::function<void()> onTest)
{
    auto *tile = new SettingsTile(icon, title, description, this);
    tile->setObjectName(QStringLiteral("tile_") + name);
    tile->setAdaptive(true);
    auto *choice = new QComboBox(tile);
    choice->setObjectName(name + QStringLiteral("Choice"));
    choice->setMaximumWidth(280);
    choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    choice->setMinimumContentsLength(12);
    connect(choice, &QComboBox::currentIndexChanged, this, [choice, onChanged](int index) {
        if (index >= 0)
            onChanged(choice->itemData(index).toString());
    });
    auto *test = new QToolButton(tile);
    test->setObjectName(name + QStringLiteral("Test"));
    icons::setIcon(test, QStringLiteral("flash"), 16);
    test->setToolTip(t("network_acceleration.accelerator_settings.test_server"));
    test->setCursor(Qt::PointingHandCursor);
    connect(test, &QToolButton::clicked, this, [onTest] { onTest(); });
    tile->controls()->addWidget(choice);
    tile->controls()->addWidget(test);
    tile->controls()->addStretch(1);
    (name == QLatin1String("serverHost") ? m_serverHosts : m_authApiHosts) = choice;
    return tile;
}

SettingsTile *AcceleratorSettingsPage::_buildDnsTypeAndAddressTile(const QString &title, const QString &description,
                                                                   QLineEdit *field, const QString &icon,
                                                                   const QString &settingKey)
{
    auto *tile = new SettingsTile(icon, title, description, this);
    tile->setObjectName(QStringLiteral("tile_") + settingKey);
    tile->setAdaptive(true, true);
    auto *protocol = new QComboBox(tile);
    protocol->setObjectName(settingKey + QStringLiteral("Choice"));
    for (const QString &p : dnsProtocols())
        protocol->addItem(p.toUpper(), p);
    connect(protocol, &QComboBox::currentIndexChanged, this, [this, protocol, settingKey](int index) {
        if (index < 0)
            return;
        const QString value = protocol->itemData(index).toString();
        (settingKey == Setting::tunDnsProxyType.key() ? m_model.dnsProxyType : m_model.dnsLocalType) = value;
        _rebuild();
        AppSetting::setUserStringConfig(settingKey, value);
    });
    field->setParent(tile);
    field->setMinimumWidth(140);
    tile->controls()->addWidget(protocol);
    tile->controls()->addWidget(field, 1);
    (settingKey == Setting::tunDnsProxyType.key() ? m_dnsProxyType : m_dnsLocalType) = protocol;
    return tile;
}

SettingsTile *AcceleratorSettingsPage::_buildPortInputTile(const QString &title, const QString &description,
                                                           QLineEdit *field, const QString &hint, const QString &icon)
{
    auto *tile = new SettingsTile(icon, title, description, this);
    tile->setObjectName(QStringLiteral("tile_") + field->objectName());
    field->setParent(tile);
    field->setPlaceholderText(hint);
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setFixedWidth(120);
    tile->controls()->addWidget(field);
    return tile;
}

SettingsTile *AcceleratorSettingsPage::_buildCredentialInputTile(const QString &title, const QString &description,
                                                                 QLineEdit *field, const QString &icon, bool obscure)
{
    auto *tile = new SettingsTile(icon, title, description, this);
    tile->setObjectName(QStringLiteral("tile_") + field->objectName());
    field->setParent(tile);
    field->setFixedWidth(180);
    if (obscure) {
        field->setEchoMode(QLineEdit::Password);
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    }
    tile->controls()->addWidget(field);
    return tile;
}

// ---- drawing from the model

void AcceleratorSettingsPage::_rebuild()
{
    const AcceleratorSettingsModel &m = m_model;
    const QHash<QString, bool> on{
        {Setting::dnsRemoteFirst.key(), m.dnsRemoteFirst},
        {Setting::tunProxyTwoProcess.key(), m.tunProxyTwoProcess},
        {Setting::tunDnsProxyDetour.key(), m.tunDnsProxyDetour},
        {Setting::tunDnsFakeIp.key(), m.tunDnsFakeIp},
        {Setting::useTunCache.key(), m.useTunCache == 1},
        {Setting::enableIpv6.key(), m.enableIpv6 > 0},
        {Setting::canBackRunning.key(), m.canBackRunning > 0},
        {Setting::enableSharing.key(), m.enableSharing},
        {Setting::requireAuth.key(), m.requireAuth},
        {Setting::showChromeProxy.key(), m.showChromeProxy},
        {Setting::showChromeDirect.key(), m.showChromeDirect},
        {Setting::showChromeWebProxy.key(), m.showChromeWebProxy},
        {Setting::enableProxyLang.key(), m.enableProxyLang},
        {Setting::enableProxyApi.key(), m.enableProxyApi},
    };
    for (auto it = on.begin(); it != on.end(); ++it)
        if (SettingsSwitch *s = m_switches.value(it.key()))
            s->setChecked(it.value());
    m_switches.value(Setting::enableSharing.key())->setEnabled(!m.hasPublicIp);

    const auto setVisible = [](QWidget *tile, bool visible) {
        tile->setVisible(visible);
        if (auto *line = qobject_cast<QWidget *>(tile->property("divider").value<QObject *>()))
            line->setVisible(visible);
    };
    for (QWidget *tile : m_sharingTiles)
        setVisible(tile, m.enableSharing);
    for (QWidget *tile : m_authTiles)
        setVisible(tile, m.enableSharing && m.requireAuth);

    const auto fillHosts = [](QComboBox *box, const OrderedTextMap &hosts, const std::optional<QString> &selected) {
        QSignalBlocker block(box);
        bool same = box->count() == hosts.size();
        for (qsizetype i = 0; same && i < hosts.size(); ++i)
            same = box->itemData(int(i)).toString() == hosts[i].first && box->itemText(int(i)) == hosts[i].second;
        if (!same) {
            box->clear();
            for (const auto &entry : hosts)
                box->addItem(entry.second, entry.first);
        }
        selectData(box, selected);
    };
    fillHosts(m_serverHosts, m.serverHosts, m.selectedServerHost);
    fillHosts(m_authApiHosts, m.authApiHosts, m.selectedAuthApiHost);
    {
        QSignalBlocker block(m_shareHosts);
        QStringList shown;
        for (int i = 0; i < m_shareHosts->count(); ++i)
            shown.append(m_shareHosts->itemText(i));
        if (shown != m.localAddresses) {
            m_shareHosts->clear();
            m_shareHosts->addItems(m.localAddresses);
        }
        m_shareHosts->setCurrentIndex(m.shareHost ? m.localAddresses.indexOf(*m.shareHost) : -1);
    }
    selectData(m_dnsProxyType, m.dnsProxyType.toLower());
    selectData(m_dnsLocalType, m.dnsLocalType.toLower());
    _dnsLocalServerController->setPlaceholderText(m.systemDns);
    m_agentAddress->setText(AcceleratorSettings::agentApiAddressLine(m.validPort));
}
