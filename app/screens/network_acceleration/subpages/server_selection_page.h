#pragma once
// The server page: residential, unlimited and (when enabled) relay servers in
// tabs, with the latency of the standard servers measured one at a time and kept
// per server. The control panel shows it in place of its own content and acts on
// the choice through onServerSelected.
#include "utils/server_record.h"
#include "utils/relay_address.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class QCheckBox;
class QLabel;
class QPushButton;
class ServerSelectionGrid;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

class ServerSelectionPage : public QWidget {
    Q_OBJECT
public:
    using OnServerSelected = std::function<void(std::optional<ServerRecord> server, bool keepOpen)>;

    ServerSelectionPage(std::optional<QString> currentServerId, OnServerSelected onServerSelected, bool showRelayTab,
                        QWidget *parent = nullptr);

    // Tab on opening: 2 relays (when shown), 0 residential, 1 unlimited.
    static int initialTabFor(const std::optional<QString> &currentServerId, bool showRelayTab);
    // Two regional indicator symbols for the first two letters, or "?".
    static QString flagText(const QString &flagImg);

    using ClipboardRelay = RelayAddress;
    // "socks5://user:pass@host:port" and its variants; nothing without an "@".
    static std::optional<ClipboardRelay> parseRelayAddress(const QString &text);

    static constexpr qint64 kLatencyReuseMs = 604800;
    // The first-visit prompt's move to the residential tab.
    static constexpr int kTabMoveMs = 300;
    // The clock the latency reuse reads (epoch milliseconds); tests set their own, none restores it.
    static void setClockForTests(std::function<qint64()> clock);
    static constexpr int kSelectDelayMs = 10;
    // A plain bottom message whose time the page is not told.
    static constexpr int kPlainMessageMs = 4000;

    int currentTab() const;
    int tabCount() const;
    QString selectedId() const { return _selectedId; }
    bool isLoading() const { return _loading; }
    bool isTesting() const { return _testing; }
    const QHash<QString, int> &latencies() const { return _latencies; }
    const ServerList &standardServers() const { return _standard; }
    const ServerList &dynamicResidentialServers() const { return _dynamicResidential; }
    const ServerList &relayServers() const { return _relays; }
    // The residential grids, by name: "mobileGrid", "dynamicResidentialGrid", "staticResidentialGrid".
    ServerSelectionGrid *grid(const QString &name) const;
    // True once the lists of a first load are shown.
    bool loadedOnce() const { return _loadCount > 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> _loadServers();
    QCoro::Task<> _initLoadLatency();
    QCoro::Task<> _testLatency();
    QCoro::Task<> _checkFirstTimeAndShowNewFeature();
    void _toggleRotatingPort(bool value);
    QCoro::Task<> _showAlertInfoMessage(QString infoKey);
    void _select(const ServerRecord &record);
    // Draws the rows and cells of id as selected or not, as it now is.
    void _showSelection(const QString &id);
    static void _styleRow(QPushButton *row, bool selected);
    void _rebuild();
    // The tab bar's colours, by the tab shown.
    void _styleTabs();
    // The entrance of a tab's section headers and lists, when the tab is shown.
    void _revealTab(int index);
    void _revealCurrentTab();
    // Moves to the tab with the tab bar's move: the old content slides out and the new one in.
    void _animateToTab(int index, int ms);
    // Ends the entrances under way, before the page itself fades out.
    void _endEntrances();

    QWidget *_buildGradientTab(int index);
    QWidget *_buildSectionHeader(const QString &titleKey, const QString &infoKey, const QString &icon,
                                 QWidget *trailing = nullptr);
    QWidget *_buildSectionHeaderWithButton();
    QWidget *_buildServerList(const ServerList &servers);
    QWidget *_buildLatencyIndicator(const QString &id);
    void _paintLatencyBadge(QLabel *badge, const QString &id) const;
    // Repaints the badge of one server, or every badge when no id is given.
    void _updateLatencyBadges(const QString &id = QString());
    void _rebuildFooter();
    QWidget *_buildCountryFlag(const QString &flagImg);
    ServerSelectionGrid *_buildResidentialGrid(const ServerList ServerSelectionPage::*servers, bool dynamic,
                                               const QString &name);
    QWidget *_buildStaticResidentialGrid();
    QWidget *_buildDynamicResidentialGrid();
    QWidget *_buildSorvik5PromoBox();
    QWidget *_buildFooter();
    // One tappable row of a card's list, a thin divider above every row but the first.
    // highlight: the selected row takes the highlight colour, not only the check mark.
    QPushButton *_addListRow(QWidget *card, QVBoxLayout *column, int index, const QString &id, const QString &name,
                             bool highlight, int minimumHeight);
    QWidget *_buildResidentialTab();
    QWidget *_buildUnlimitedTab();
    QWidget *_buildRelayTab();

    // Relays and residential entries (server_selection_relays.cpp).
    QWidget *_buildSorvikServerList();
    QCoro::Task<> _showCustomServerDialog(QString id);
    QCoro::Task<> _saveCustomServer(QString id, QString name, QString parentId, QString host, QString port,
                                    QString user, QString password);
    QCoro::Task<> _copyCustomServer(QString id);
    // After a change of the stored relays, while the page stands: its failure, if
    // any, is shown, else the list reloads. True when it reloaded and the page still stands.
    static QCoro::Task<bool> _reloadAfterRelayChange(QPointer<ServerSelectionPage> page, std::optional<QString> failure);
    QCoro::Task<> _deleteCustomServer(QString id);
    void _openSorvik5Website();
    QCoro::Task<> _navigateToAllocationPage();
    QCoro::Task<> _deleteDynamicResidentialServer(QString id);
    QCoro::Task<> _reloadDynamicResidential();

    OnServerSelected _onServerSelected;
    bool _showRelayTab = false;
    QString _selectedId;
    bool _loading = true;
    bool _testing = false;
    int _initialTab = 1;
    int _loadCount = 0;
    ServerList _standard, _ipv6Only, _mobile, _staticResidential, _dynamicResidential, _relays;
    QHash<QString, int> _latencies;
    bool _rotatingIp = false;
    QString _promoLink;

    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_body = nullptr;
    QList<QScrollArea *> m_tabAreas;
    QWidget *m_spinner = nullptr;
    QWidget *m_footer = nullptr;
    QVBoxLayout *m_footerSlot = nullptr;
    QMultiHash<QString, QPointer<QLabel>> m_latencyBadges;
    // What a new selection restyles: list rows by id, and the grids.
    QMultiHash<QString, QPointer<QPushButton>> m_rows;
    QList<QPointer<ServerSelectionGrid>> m_grids;
    QPointer<ServerSelectionGrid> m_dynamicGrid;
    QPointer<QCheckBox> m_rotatingCheck;
    // The tab whose parts made their entrance since the content was last loaded; -1: none.
    int m_revealedTab = -1;
};
