#include "screens/network_acceleration/subpages/accelerator_settings_page.h"

#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/network_acceleration/subpages/accelerator_settings_agent_dialog.h"
#include "screens/network_acceleration/subpages/control_panel_dialogs.h"
#include "services/auth_service.h"
#include "services/proxy_service.h"
#include "utils/appsetting.h"
#include "utils/settings.h"
#include "utils/common_util.h"
#include "utils/server_core_manage.h"
#include "widgets/card_style.h"
#include "widgets/markdown_spinner.h"
#include "widgets/icons.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>

namespace {

using engine::t;
QString tk(const QString &key) { return engine::tr(key); }

constexpr int kProgressMs = 30000;

// Host names and error texts come from outside: a message never reads them as markup.
QWidget *asPlainText(QWidget *frame)
{
    if (auto *label = frame->findChild<QLabel *>(QStringLiteral("bottomMessageText")))
        label->setTextFormat(Qt::PlainText);
    return frame;
}

QWidget *showMessage(const QString &text, const QColor &background = {}, int durationMs = engine::kBottomMessageMs,
                     const QPixmap &icon = {})
{
    QWidget *frame = asPlainText(engine::Messages::showBottomMessage(text, false, durationMs, icon));
    if (background.isValid())
        frame->setStyleSheet(QStringLiteral("QFrame#bottomMessage { background-color: %1; } QLabel { color: %2; }")
                                 .arg(background.name(), engine::readableTextColour(background).name()));
    return frame;
}

QWidget *showProgress(const QString &text)
{
    QWidget *frame = showMessage(text, {}, kProgressMs);
    frame->layout()->setContentsMargins(44, 10, 16, 10);
    auto *spinner = new MarkdownSpinner(frame);
    spinner->setObjectName(QStringLiteral("progressSpinner"));
    spinner->setFixedSize(18, 18);
    spinner->move(16, std::max(0, (frame->sizeHint().height() - 18) / 2));
    spinner->show();
    return frame;
}

QVariantMap param(const QString &name, const QString &value)
{
    QVariantMap params;
    params.insert(name, value);
    return params;
}

void hideProgress(const QPointer<QWidget> &progress)
{
    if (progress)
        progress->deleteLater();
}

// The result messages of the host tests: success in green with the masked host, failure in the alert colour.
void showTestSuccess(const QString &key, const QString &host)
{
    showMessage(engine::tr(key, param(QStringLiteral("host"), AcceleratorSettings::maskedHost(host))), CardStyle::greenColour(), 3000,
                icons::messageIcon(QStringLiteral("check")));
}

void showTestFailure(const QString &key, const QVariantMap &params) { showMessage(engine::tr(key, params), CardStyle::alertColour(), 4000); }


} // namespace

AcceleratorSettingsPage::AcceleratorSettingsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AcceleratorSettingsPage"));
    build();
    initState();
}

void AcceleratorSettingsPage::initState() { _loadSettings(); }

void AcceleratorSettingsPage::_collectFields()
{
    m_model.httpPort = _httpPortController->text();
    m_model.socksPort = _socksPortController->text();
    m_model.sharePort = _sharePortController->text();
    m_model.shareUser = _shareUserController->text();
    m_model.sharePass = _sharePassController->text();
    m_model.dnsProxyServer = _dnsProxyServerController->text();
    m_model.dnsLocalServer = _dnsLocalServerController->text();
}

// ---- actions

void AcceleratorSettingsPage::_setAtOnce(const QString &key, bool on)
{
    AcceleratorSettingsModel &m = m_model;
    // Integer switches are stored as 1 or 0; the others as booleans.
    bool integer = true;
    if (key == Setting::tunProxyTwoProcess.key())
        m.tunProxyTwoProcess = on;
    else if (key == Setting::tunDnsProxyDetour.key())
        m.tunDnsProxyDetour = on;
    else if (key == Setting::useTunCache.key())
        m.useTunCache = on ? 1 : 0;
    else if (key == Setting::enableIpv6.key())
        m.enableIpv6 = on ? 1 : 0;
    else if (key == Setting::canBackRunning.key())
        m.canBackRunning = on ? 1 : 0;
    else {
        integer = false;
        if (key == Setting::dnsRemoteFirst.key())
            m.dnsRemoteFirst = on;
        else if (key == Setting::tunDnsFakeIp.key())
            m.tunDnsFakeIp = on;
        else if (key == Setting::showChromeProxy.key())
            m.showChromeProxy = on;
        else if (key == Setting::showChromeDirect.key())
            m.showChromeDirect = on;
        else if (key == Setting::showChromeWebProxy.key())
            m.showChromeWebProxy = on;
        else if (key == Setting::enableProxyLang.key())
            m.enableProxyLang = on;
        else if (key == Setting::enableProxyApi.key())
            m.enableProxyApi = on;
    }
    _rebuild();
    if (integer)
        AppSetting::setUserIntConfig(key, on ? 1 : 0);
    else
        AppSetting::setUserBoolConfig(key, on);
}

QCoro::Task<> AcceleratorSettingsPage::_loadSettings()
{
    QPointer<AcceleratorSettingsPage> self(this);
    // The fields come from the store at once: Save and Reset never act on a page
    // still waiting for the host, whose DNS list can wait behind a long call.
    const quint64 load = ++m_loads;
    m_model = AcceleratorSettings::loadStored();
    _httpPortController->setText(m_model.httpPort);
    _socksPortController->setText(m_model.socksPort);
    _sharePortController->setText(m_model.sharePort);
    _shareUserController->setText(m_model.shareUser);
    _sharePassController->setText(m_model.sharePass);
    _dnsProxyServerController->setText(m_model.dnsProxyServer);
    _dnsLocalServerController->setText(m_model.dnsLocalServer);
    _rebuild();
    m_loaded = true;
    Q_EMIT settingsLoaded();

    const AcceleratorSettingsHosts hosts = co_await AcceleratorSettings::loadHosts();
    if (!self || load != m_loads)
        co_return;
    AcceleratorSettings::applyHosts(m_model, hosts);
    _rebuild();
    const QString systemDns = co_await ProxyService::instance().getSystemDNS();
    if (!self || load != m_loads)
        co_return;
    m_model.systemDns = systemDns;
    _rebuild();
}

void AcceleratorSettingsPage::_showErrorMessage(const QString &text)
{
    asPlainText(engine::Messages::showBottomMessage(text, true, 2000));
}

QCoro::Task<> AcceleratorSettingsPage::_saveSettings()
{
    QPointer<AcceleratorSettingsPage> self(this);
    if (!m_loaded)
        co_return;
    _collectFields();
    const QString error = AcceleratorSettings::validate(m_model);
    if (!error.isEmpty()) {
        _showErrorMessage(tk(error));
        co_return;
    }
    if (!co_await AcceleratorSettings::save(m_model)) {
        if (self)
            _showErrorMessage(t("network_acceleration.accelerator_settings.settings_save_failed"));
        co_return;
    }
    if (self)
        showMessage(t("network_acceleration.accelerator_settings.settings_saved"));
    co_await _reconnect();
}

QCoro::Task<> AcceleratorSettingsPage::_reconnect()
{
    // Reported also after the page is gone: the proxy the user relied on is off.
    const QVariantMap reply = co_await ProxyService::instance().checkToReconnect();
    if (!reply.value(QStringLiteral("success")).toBool())
        ControlPanelDialogs::showReconnectFailed(reply.value(QStringLiteral("error")).toString());
}

QCoro::Task<> AcceleratorSettingsPage::_resetToDefaults()
{
    QPointer<AcceleratorSettingsPage> self(this);
    const QVariant answer = co_await SimpleDialog::alert(
        t("network_acceleration.accelerator_settings.reset_confirm_title"),
        t("network_acceleration.accelerator_settings.reset_confirm_message"),
        destructiveButtons(t("common.actions.cancel"), false, t("common.actions.confirm"), true));
    if (!answer.toBool() || !self || !m_loaded)
        co_return;
    const bool written = co_await AcceleratorSettings::writeDefaults();
    if (!self)
        co_return;
    // What the store holds now, written or not.
    _loadSettings();
    if (written)
        showMessage(t("network_acceleration.accelerator_settings.reset_success"), CardStyle::greenColour());
    else
        _showErrorMessage(t("network_acceleration.accelerator_settings.settings_save_failed"));
}

QCoro::Task<> AcceleratorSettingsPage::_onServerHostChanged(QString host)
{
    if (host.isEmpty() || m_model.selectedServerHost == host)
        co_return;
    QPointer<AcceleratorSettingsPage> self(this);
    m_model.selectedServerHost = host;
    _rebuild();
    co_await ServerCoreManager::setServerMainDomain(host);
    Setting::skipBestServerCheck.set(true);
    if (self)
        showMessage(t("network_acceleration.accelerator_settings.server_host_changed"), {}, 2000);
    co_await _reconnect();
}

QCoro::Task<> AcceleratorSettingsPage::_onAuthApiHostChanged(QString host)
{
    if (host.isEmpty() || m_model.selectedAuthApiHost == host)
        co_return;
    QPointer<AcceleratorSettingsPage> self(this);
    m_model.selectedAuthApiHost = host;
    _rebuild();
    Setting::authApiBaseUrlMain.set(host);
    Setting::skipBestAuthCheck.set(true);
    co_await AuthService::instance().reinitialize();
    if (self)
        showMessage(t("network_acceleration.accelerator_settings.auth_api_changed"), {}, 2000);
}

void AcceleratorSettingsPage::_clearTunCache()
{
    try {
        const QString path = QDir(CommonUtil::getMydataDirectory()).filePath(QStringLiteral("tun-cache.dat"));
        if (!QFile::exists(path)) {
            showMessage(QStringLiteral("Cache file does not exist"), {}, 2000);
            return;
        }
        QFile::remove(path);
        if (QFile::exists(path))
            showMessage(QStringLiteral("Failed to delete cache file"), CardStyle::orangeColour(), 2000);
        else
            showMessage(QStringLiteral("Cache file deleted successfully"), CardStyle::greenColour(), 2000, icons::messageIcon(QStringLiteral("check")));
    } catch (const std::exception &e) {
        showMessage(QStringLiteral("Error deleting cache: ") + QString::fromUtf8(e.what()), CardStyle::alertColour(), 3000);
    }
}

QCoro::Task<> AcceleratorSettingsPage::_testServerHost()
{
    if (!m_model.selectedServerHost) {
        showMessage(t("network_acceleration.accelerator_settings.test_server_select_first"), {}, 2000);
        co_return;
    }
    QPointer<AcceleratorSettingsPage> self(this);
    const QString domain = *m_model.selectedServerHost;
    QPointer<QWidget> progress = showProgress(t("network_acceleration.accelerator_settings.test_server_testing"));
    const ServerProbeResult result = co_await AcceleratorSettings::probeServerHost(domain);
    hideProgress(progress);
    if (!self)
        co_return;
    const QString p = QStringLiteral("network_acceleration.accelerator_settings.");
    switch (result.outcome) {
    case ServerProbeOutcome::valid:
        showTestSuccess(p + QStringLiteral("test_server_success"), domain);
        break;
    case ServerProbeOutcome::wrongReply:
        showMessage(tk(p + QStringLiteral("test_server_response_error")), CardStyle::orangeColour(), 3000);
        break;
    case ServerProbeOutcome::failed:
        showTestFailure(p + QStringLiteral("test_server_failed"), param(QStringLiteral("error"), result.error));
        break;
    }
}

QCoro::Task<> AcceleratorSettingsPage::_testAuthApiHost()
{
    if (!m_model.selectedAuthApiHost) {
        showMessage(t("network_acceleration.accelerator_settings.test_auth_select_first"), {}, 2000);
        co_return;
    }
    QPointer<AcceleratorSettingsPage> self(this);
    const QString host = *m_model.selectedAuthApiHost;
    const QString p = QStringLiteral("network_acceleration.accelerator_settings.");
    QPointer<QWidget> progress = showProgress(t("network_acceleration.accelerator_settings.test_auth_testing"));
    QVariantMap reply;
    QString thrown;
    try {
        reply = co_await AuthService::instance().testApiConnection();
    } catch (const std::exception &e) {
        thrown = QString::fromUtf8(e.what());
    }
    hideProgress(progress);
    if (!self)
        co_return;
    if (!thrown.isEmpty()) {
        showTestFailure(p + QStringLiteral("test_auth_exception"), param(QStringLiteral("error"), thrown));
    } else if (reply.value(QStringLiteral("success")).toBool()) {
        showTestSuccess(p + QStringLiteral("test_auth_success"), host);
    } else {
        const QString error = reply.value(QStringLiteral("error")).toString();
        const QString details = reply.value(QStringLiteral("details")).toString();
        QVariantMap params = param(QStringLiteral("error"), error.isEmpty() ? QStringLiteral("Unknown error") : error);
        QString key = p + QStringLiteral("test_auth_failed");
        if (!details.isEmpty()) {
            params.insert(QStringLiteral("details"), details);
            key = p + QStringLiteral("test_auth_failed_details");
        }
        showTestFailure(key, params);
    }
}

void AcceleratorSettingsPage::_showAgentApiDialog() { AcceleratorSettingsAgentDialog::show(m_model.validPort); }
