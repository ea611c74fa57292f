// The server page's own servers: relays kept by SorvikManager and the allocated
// dynamic residential entries kept by DynamicResidentialManager.
#include "screens/network_acceleration/subpages/server_selection_page.h"

#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "screens/home_page/screen_waits.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/network_acceleration/subpages/residential_allocation_page.h"
#include "screens/network_acceleration/subpages/server_selection_grid.h"
#include "screens/network_acceleration/subpages/server_selection_relay_dialog.h"
#include "utils/log_categories.h"
#include "utils/settings.h"
#include "utils/country_util.h"
#include "utils/dynamic_residential_manager.h"
#include "utils/server_core_manage.h"
#include "utils/sorvik_manager.h"
#include "utils/outside_url.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace {

using engine::t;

using CardStyle::kAlert;

// A change of the stored entries failed: its reason, while the page stands.
void showChangeFailure(const QPointer<ServerSelectionPage> &page, const std::exception &e)
{
    if (page)
        engine::Messages::showBottomMessage(QString::fromUtf8(e.what()), true, ServerSelectionPage::kPlainMessageMs);
}

QString relayWebsite()
{
    return Setting::sorvikWebUrl.get();
}

} // namespace

std::optional<ServerSelectionPage::ClipboardRelay> ServerSelectionPage::parseRelayAddress(const QString &text)
{
    return RelayAddresses::parse(text);
}

QWidget *ServerSelectionPage::_buildSectionHeaderWithButton()
{
    auto *add = new QToolButton;
    add->setObjectName(QStringLiteral("addRelayHeader"));
    icons::setIcon(add, QStringLiteral("plus"), 18);
    add->setAutoRaise(true);
    add->setToolTip(t("serverselectionpage.Add_sorvik_proxy"));
    connect(add, &QToolButton::clicked, this, [this] { _showCustomServerDialog(QStringLiteral("0")); });
    return _buildSectionHeader(QStringLiteral("serverselectionpage.sorvik_servers"),
                               QStringLiteral("serverselectionpage.Sorvik_servers_info"), QStringLiteral("swap-horizontal"), add);
}

QWidget *ServerSelectionPage::_buildSorvikServerList()
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("relayCard"));
    box->setStyleSheet(CardStyle::cardFrameStyle(QStringLiteral("QFrame#relayCard"), 10));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    if (_relays.isEmpty()) {
        auto *empty = new QLabel(t("serverselectionpage.No_sorvik5_servers"));
        empty->setObjectName(QStringLiteral("noRelays"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty);
        auto *add = new QPushButton(t("serverselectionpage.Add_sorvik_proxy"));
        add->setObjectName(QStringLiteral("addRelay"));
        add->setToolTip(t("serverselectionpage.Add_sorvik_proxy_tooltip"));
        connect(add, &QPushButton::clicked, this, [this] { _showCustomServerDialog(QStringLiteral("0")); });
        column->addWidget(add, 0, Qt::AlignCenter);
        auto *orLabel = new QLabel(t("serverselectionpage.OR"));
        orLabel->setAlignment(Qt::AlignCenter);
        column->addWidget(orLabel);
        auto *download = new QPushButton(t("serverselectionpage.Download_sorvik_app"));
        download->setObjectName(QStringLiteral("relayWebsite"));
        download->setToolTip(t("serverselectionpage.Download_sorvik_app_tooltip"));
        connect(download, &QPushButton::clicked, this, [this] { _openSorvik5Website(); });
        column->addWidget(download, 0, Qt::AlignCenter);
        return box;
    }
    for (int i = 0; i < _relays.size(); ++i) {
        const ServerRecord &record = _relays.at(i);
        const QString id = record.value(QStringLiteral("id")).toString();
        QPushButton *rowButton = _addListRow(box, column, i, id, QStringLiteral("relayRow_") + id, false, 52);
        auto *row = new QHBoxLayout(rowButton);
        row->setContentsMargins(12, 4, 8, 4);
        auto *texts = new QVBoxLayout;
        // Names and addresses come from the catalogue and the user's own entries: never markup.
        auto *title = new QLabel(SorvikManager::shownName(record));
        title->setObjectName(QStringLiteral("relayTitle"));
        title->setTextFormat(Qt::PlainText);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        texts->addWidget(title);
        // The password stays out of the row: it is shown nowhere but in its masked field.
        auto *subtitle = new QLabel(record.value(QStringLiteral("relayUser")).toString() + QStringLiteral("@")
                                    + record.value(QStringLiteral("relayHost")).toString() + QStringLiteral(":")
                                    + record.value(QStringLiteral("relayPort")).toString());
        subtitle->setObjectName(QStringLiteral("relaySubtitle"));
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setWordWrap(true);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        auto *check = new QLabel;
        check->setObjectName(QStringLiteral("selectedMark"));
        row->addWidget(check);
        auto small = [&](const QString &name, const QString &icon, const char *tip, const QColor &colour = QColor()) {
            auto *b = new QToolButton;
            b->setObjectName(name + id);
            icons::setIcon(b, icon, 18, colour);
            b->setAutoRaise(true);
            b->setToolTip(t(tip));
            row->addWidget(b);
            return b;
        };
        connect(small(QStringLiteral("relayCopy_"), QStringLiteral("content-copy"), "serverselectionpage.Copy"), &QToolButton::clicked,
                this, [this, id] { _copyCustomServer(id); });
        connect(small(QStringLiteral("relayEdit_"), QStringLiteral("pencil"), "serverselectionpage.Edit"), &QToolButton::clicked,
                this, [this, id] { _showCustomServerDialog(id); });
        QToolButton *remove = small(QStringLiteral("relayDelete_"), QStringLiteral("delete"), "serverselectionpage.Delete", QColor(kAlert));
        connect(remove, &QToolButton::clicked, this, [this, id] { _deleteCustomServer(id); });
        _styleRow(rowButton, id == _selectedId);
        connect(rowButton, &QPushButton::clicked, this, [this, record] { _select(record); });
    }
    return box;
}

QCoro::Task<> ServerSelectionPage::_showCustomServerDialog(QString id)
{
    QPointer<ServerSelectionPage> self(this);
    const bool editing = id != QLatin1String("0");
    RelayForm form;
    if (editing) {
        const std::optional<SorvikRelayEntry> stored = co_await SorvikManager::getById(id);
        if (!self)
            co_return;
        if (!stored) {
            engine::Messages::showBottomMessage(t("serverselectionpage.Server_not_found"), false, kPlainMessageMs);
            co_return;
        }
        form.name = stored->value(QStringLiteral("displayName")).toString();
        form.parentId = stored->value(QStringLiteral("parentId")).toString();
        form.host = stored->value(QStringLiteral("relayHost")).toString();
        form.port = stored->value(QStringLiteral("relayPort")).toString();
        form.user = stored->value(QStringLiteral("relayUser")).toString();
        form.password = stored->value(QStringLiteral("relayPass")).toString();
    }
    const QList<SorvikParentServer> parents = co_await SorvikManager::getParentServers();
    if (!self)
        co_return;
    if (!editing)
        form.parentId = parents.isEmpty() ? QStringLiteral("1") : parents.first().value(QStringLiteral("id")).toString();
    auto *dialog = new RelayDialog(editing, form, parents);
    connect(dialog, &RelayDialog::websiteRequested, this, [this] { _openSorvik5Website(); });
    const QVariant result = co_await engine::Dialogs::show(dialog);
    if (!self || result.metaType() != QMetaType::fromType<RelayForm>())
        co_return;
    const RelayForm saved = result.value<RelayForm>();
    // A named id: g++ 12 mishandles a conditional's temporary inside co_await.
    QString savedId;
    if (editing)
        savedId = id;
    co_await _saveCustomServer(savedId, saved.name, saved.parentId, saved.host, saved.port, saved.user,
                               saved.password);
}

QCoro::Task<> ServerSelectionPage::_saveCustomServer(QString id, QString name, QString parentId, QString host,
                                                     QString port, QString user, QString password)
{
    QPointer<ServerSelectionPage> self(this);
    std::optional<QString> failure;
    try {
        if (id.isEmpty())
            co_await SorvikManager::add(name, parentId, host, password, port, user);
        else
            co_await SorvikManager::update(name, id, parentId, host, password, port, user);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    const bool reloaded = co_await _reloadAfterRelayChange(self, failure);
    if (!reloaded)
        co_return;
    engine::Messages::showBottomMessage(id.isEmpty() ? t("serverselectionpage.Server_added")
                                                     : t("serverselectionpage.Server_updated"), false, kPlainMessageMs);
}

QCoro::Task<bool> ServerSelectionPage::_reloadAfterRelayChange(QPointer<ServerSelectionPage> page,
                                                               std::optional<QString> failure)
{
    if (!page)
        co_return false;
    if (failure) {
        engine::Messages::showBottomMessage(*failure, true, kPlainMessageMs);
        co_return false;
    }
    co_await page->_loadServers();
    co_return bool(page);
}

QCoro::Task<> ServerSelectionPage::_copyCustomServer(QString id)
{
    QPointer<ServerSelectionPage> self(this);
    std::optional<ServerRecord> source;
    for (const ServerRecord &r : _relays)
        if (r.value(QStringLiteral("id")).toString() == id)
            source = r;
    if (!source) {
        engine::Messages::showBottomMessage(t("serverselectionpage.Server_not_found"), false, kPlainMessageMs);
        co_return;
    }
    SorvikRelayEntry copy;
    std::optional<QString> failure;
    try {
        copy = co_await SorvikManager::add(
            source->value(QStringLiteral("nameCustom")).toString() + QStringLiteral("(Copy)"),
            source->value(QStringLiteral("parentid")).toString(), source->value(QStringLiteral("relayHost")).toString(),
            source->value(QStringLiteral("relayPass")).toString(), source->value(QStringLiteral("relayPort")).toString(),
            source->value(QStringLiteral("relayUser")).toString());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    const bool reloaded = co_await _reloadAfterRelayChange(self, failure);
    if (!reloaded)
        co_return;
    co_await _showCustomServerDialog(copy.value(QStringLiteral("id")).toString());
}

QCoro::Task<> ServerSelectionPage::_deleteCustomServer(QString id)
{
    QPointer<ServerSelectionPage> self(this);
    auto *dialog = new SimpleDialog(t("serverselectionpage.Delete_server"), t("serverselectionpage.Delete_server_confirm"),
                                    destructiveButtons(t("common.actions.cancel"), false, t("common.actions.delete"), true));
    dialog->setObjectName(QStringLiteral("deleteRelayDialog"));
    const QVariant answer = co_await SimpleDialog::open(dialog);
    if (!self || answer.toBool() != true)
        co_return;
    try {
        co_await SorvikManager::remove(id);
    } catch (const std::exception &e) {
        showChangeFailure(self, e);
        co_return;
    }
    if (!self)
        co_return;
    if (Setting::selectedServer.get() == id) {
        Setting::selectedServer.set(QStringLiteral("1"));
        _selectedId = QStringLiteral("1");
        QTimer::singleShot(kSelectDelayMs, this, [self] {
            if (!self)
                return;
            auto lookup = [](QPointer<ServerSelectionPage> page) -> QCoro::Task<> {
                ServerRecord first;
                try {
                    first = co_await ServerCoreManager::getServerById(QStringLiteral("1"));
                } catch (const std::exception &e) {
                    // Nobody awaits this lookup: its failure is shown here or nowhere.
                    qCWarning(lcUi).noquote() << "server lookup failed:" << e.what();
                    if (page)
                        engine::Messages::showBottomMessage(QString::fromUtf8(e.what()), true, kPlainMessageMs);
                    co_return;
                }
                if (page && page->_onServerSelected)
                    page->_onServerSelected(first, true);
            };
            lookup(self);
        });
    }
    co_await _loadServers();
    if (!self)
        co_return;
    engine::Messages::showBottomMessage(t("serverselectionpage.Server_deleted"), false, kPlainMessageMs);
}

void ServerSelectionPage::_openSorvik5Website()
{
    const QString address = relayWebsite();
    // The can-open test first: an address that is no web page, or none the desktop takes.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!OutsideUrl::isAllowed(url) || !engine::UrlLauncher::canLaunch(url)) {
        qCWarning(lcUi).noquote() << "cannot open the relay website:" << address.left(200);
        engine::Messages::showBottomMessage(QStringLiteral("Cannot open website"), true, kPlainMessageMs);
        return;
    }
    QString error;
    if (OutsideUrl::open(address, &error) == OutsideUrl::Result::failed)
        engine::Messages::showBottomMessage(QStringLiteral("Failed to open website: ") + error, true, kPlainMessageMs);
}

QCoro::Task<> ServerSelectionPage::_navigateToAllocationPage()
{
    QPointer<ServerSelectionPage> self(this);
    auto *dialog = new DynamicResidentialAllocationPage;
    QWidget *top = engine::AppHost::instance().window();
    const QSize windowSize = top ? top->size() : QSize(1000, 760);
    dialog->setFixedSize(qMin(540, windowSize.width() - 32), qMin(int(windowSize.height() * 0.72), windowSize.height() - 32));
    engine::DialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 0x8A);
    const QVariant result = co_await engine::Dialogs::show(dialog, options);
    if (!self || result.toBool() != true)
        co_return;
    co_await _reloadDynamicResidential();
}

QCoro::Task<> ServerSelectionPage::_reloadDynamicResidential()
{
    QPointer<ServerSelectionPage> self(this);
    // After the change that asked for it (a write, a closing dialog) has had its turn.
    co_await sleepMs(0);
    if (!self)
        co_return;
    ServerList list = co_await ServerCoreManager::getDynamicResidentialServers();
    if (!self)
        co_return;
    // With both pools at their caps these are 2,000 entries: reading them, showing them and
    // freeing the ones they replace each take a turn of their own (in one, 24 ms).
    co_await sleepMs(0);
    if (!self)
        co_return;
    const ServerList replaced = std::exchange(_dynamicResidential, std::move(list));
    // Only the grid changes: the other tabs and their rows stay as they are.
    if (m_dynamicGrid)
        m_dynamicGrid->setServers(_dynamicResidential, true);
    co_await sleepMs(0);
}

QCoro::Task<> ServerSelectionPage::_deleteDynamicResidentialServer(QString id)
{
    QPointer<ServerSelectionPage> self(this);
    const std::optional<DynamicResidentialEntry> entry = co_await DynamicResidentialManager::getById(id);
    if (!self || !entry)
        co_return;
    const QString flag = entry->value(QStringLiteral("flag")).toString();
    const QString language =
        Setting::appLanguage.get().startsWith(QLatin1String("zh"))
            ? QStringLiteral("zh")
            : QStringLiteral("en");
    QList<DialogButton> buttons;
    // Either deletion is for good: Enter keeps both.
    buttons = destructiveButtons(t("common.actions.cancel"), QStringLiteral("cancel"), t("serverselectionpage.delete_current"),
                                 QStringLiteral("current"));
    buttons.append(buttons.last());
    buttons.last().text = t("serverselectionpage.delete_all") + QStringLiteral(" ") + CountryUtil::getCountryName(flag, language);
    buttons.last().result = QStringLiteral("all_country");
    auto *dialog = new SimpleDialog(t("common.actions.confirm"), t("serverselectionpage.delete_server_info"), buttons);
    dialog->setObjectName(QStringLiteral("deleteDynamicDialog"));
    const QString answer = (co_await SimpleDialog::open(dialog)).toString();
    if (!self)
        co_return;
    try {
        if (answer == QLatin1String("current"))
            co_await DynamicResidentialManager::remove(id);
        else if (answer == QLatin1String("all_country") && !flag.isEmpty())
            co_await DynamicResidentialManager::deleteByCountry(flag);
        else
            co_return;
    } catch (const std::exception &e) {
        showChangeFailure(self, e);
        co_return;
    }
    if (!self)
        co_return;
    co_await _reloadDynamicResidential();
}
