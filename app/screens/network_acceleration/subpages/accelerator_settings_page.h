#pragma once
// The network settings page: the server and sign-in hosts with their tests, the
// TUN router's DNS and cache, the local proxy ports, sharing on the local
// network, the browser buttons and the local control interface. Switches and
// protocol choices write their setting at once; fields and the sharing controls
// wait for Save, which validates, writes and reconnects a running proxy.
#include "screens/network_acceleration/subpages/accelerator_settings_model.h"

#include <QHash>
#include <QLabel>
#include <QWidget>

#include <QCoro/QCoroTask>
#include <initializer_list>

class QComboBox;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class SettingsSwitch;
class SettingsTile;

class AcceleratorSettingsPage : public QWidget {
    Q_OBJECT
public:
    // Loaded once: the acceleration page builds a new page for every visit, so leaving
    // it drops unsaved edits, while showing the window again (from the tray) keeps them.
    explicit AcceleratorSettingsPage(QWidget *parent = nullptr);

    // The model as last loaded or changed by a control (fields are read at Save).
    const AcceleratorSettingsModel &model() const { return m_model; }
    bool loaded() const { return m_loaded; }

Q_SIGNALS:
    void settingsLoaded();

private:
    // Switches that write their setting at once: key, title, description, icon.
    struct SwitchRow {
        QString key;
        const char *title, *description, *icon;
    };

    void initState();
    // The layout (accelerator_settings_sections.cpp): one builder per section.
    void build();
    void _buildServerAccessSection(QVBoxLayout *column);
    void _buildTunSection(QVBoxLayout *column);
    void _buildLocalProxySection(QVBoxLayout *column);
    void _buildSharingSection(QVBoxLayout *column, QWidget *content);
    void _buildBrowserSection(QVBoxLayout *column);
    void _buildAgentSection(QVBoxLayout *column, QWidget *content);
    void _addSwitches(QVBoxLayout *column, std::initializer_list<SwitchRow> rows);
    void _rebuild();
    QWidget *_buildHeader();
    QWidget *_buildSectionHeader(const QString &title);
    QWidget *_buildFooter();
    SettingsTile *_buildSwitchTile(const QString &key, const QString &title, const QString &description,
                                   const QString &icon, std::function<void(bool)> onChanged);
    SettingsTile *_buildSwitchTileUseCache(const QString &title, const QString &description, const QString &icon);
    SettingsTile *_buildServerSelectTile(const QString &name, const QString &title, const QString &description,
                                         const QString &icon, std::function<void(QString)> onChanged,
                                         std::function<void()> onTest);
    SettingsTile *_buildDnsTypeAndAddressTile(const QString &title, const QString &description, QLineEdit *field,
                                              const QString &icon, const QString &settingKey);
    SettingsTile *_buildPortInputTile(const QString &title, const QString &description, QLineEdit *field,
                                      const QString &hint, const QString &icon);
    SettingsTile *_buildCredentialInputTile(const QString &title, const QString &description, QLineEdit *field,
                                            const QString &icon, bool obscure);
    void addTile(QVBoxLayout *section, QWidget *tile);

    // Sets the model field, redraws, then writes the setting.
    void _setAtOnce(const QString &key, bool on);
    void _collectFields();

    QCoro::Task<> _loadSettings();
    QCoro::Task<> _saveSettings();
    QCoro::Task<> _resetToDefaults();
    // Applies saved settings to a running proxy and reports a start that failed.
    QCoro::Task<> _reconnect();
    QCoro::Task<> _onServerHostChanged(QString host);
    QCoro::Task<> _onAuthApiHostChanged(QString host);
    void _clearTunCache();
    QCoro::Task<> _testServerHost();
    QCoro::Task<> _testAuthApiHost();
    void _showAgentApiDialog();
    void _showErrorMessage(const QString &text);

    AcceleratorSettingsModel m_model;
    bool m_loaded = false;
    // Counts loads: the host part of one that a Reset overtook is dropped.
    quint64 m_loads = 0;

    QLineEdit *_httpPortController = nullptr;
    QLineEdit *_socksPortController = nullptr;
    QLineEdit *_sharePortController = nullptr;
    QLineEdit *_shareUserController = nullptr;
    QLineEdit *_sharePassController = nullptr;
    QLineEdit *_dnsProxyServerController = nullptr;
    QLineEdit *_dnsLocalServerController = nullptr;
    QScrollArea *m_scroll = nullptr;

    QHash<QString, SettingsSwitch *> m_switches;
    QComboBox *m_serverHosts = nullptr;
    QComboBox *m_authApiHosts = nullptr;
    QComboBox *m_shareHosts = nullptr;
    QComboBox *m_dnsProxyType = nullptr;
    QComboBox *m_dnsLocalType = nullptr;
    QList<QWidget *> m_sharingTiles;
    QList<QWidget *> m_authTiles;
    QLabel *m_agentAddress = nullptr;
};
