#include "screens/network_acceleration/subpages/residential_allocation_page.h"
#include "screens/network_acceleration/subpages/residential_allocation_parts.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/home_page/simple_dialog.h"
#include "utils/country_util.h"
#include "utils/dynamic_residential_manager.h"
#include "utils/log_categories.h"
#include "utils/settings.h"
#include "widgets/card_style.h"
#include "widgets/dialog_close_button.h"
#include "widgets/icons.h"

#include <QCoro/QCoroTimer>

#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

namespace {

using engine::t;

using CardStyle::sectionTitle;
using ResidentialAllocation::Parts::findParent;
using ResidentialAllocation::Parts::replaceContent;
using ResidentialAllocation::Parts::showBusy;
using ResidentialAllocation::Parts::wholeNumber;

// The theme's error colour; the alert red before any theme was applied.
QColor themeErrorColour()
{
    const QColor error = engine::AppTheme::instance().theme().error;
    return error.isValid() ? error : CardStyle::alertColour();
}

} // namespace

namespace ResidentialAllocation::Parts {

std::optional<qint64> wholeNumber(const QString &text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QVBoxLayout *replaceContent(QWidget *owner, QVBoxLayout *layout, QWidget *&content)
{
    if (content) {
        layout->removeWidget(content);
        content->hide();
        content->setParent(nullptr);
        content->deleteLater();
    }
    content = new QWidget(owner);
    layout->addWidget(content);
    return new QVBoxLayout(content);
}

void showBusy(QPushButton *save, bool busy, const QString &label, const QString &spinnerName)
{
    auto *spinner = save->findChild<QProgressBar *>(spinnerName);
    save->setText(busy ? QString() : label);
    if (busy && !spinner) {
        auto *inside = new QHBoxLayout(save);
        inside->setContentsMargins(6, 2, 6, 2);
        inside->addWidget(CardStyle::spinner(spinnerName, 40), 0, Qt::AlignCenter);
    } else if (!busy && spinner) {
        delete save->layout();
        delete spinner;
    }
}

} // namespace ResidentialAllocation::Parts

namespace ResidentialAllocation {

QString pool1RelayHost() { return Setting::pool1RelayHost.get(); }
QString pool2RelayHost() { return Setting::pool2RelayHost.get(); }

QString pool1UserText(const QString &code, const QString &city, int i)
{
    QString user = QStringLiteral("-rotation-0-country-") + code;
    if (!city.isEmpty())
        user += QStringLiteral("-city-") + QString(city).replace(QLatin1Char(' '), QLatin1Char('_'));
    return user + QStringLiteral("-session-%s") + QString::number(i);
}

QString pool1EntryName(const QString &note, const QString &countryName, const QString &city, int count, int i)
{
    const QString suffix = count == 1 ? QString() : QStringLiteral("-") + QString::number(i);
    if (!note.isEmpty())
        return note + suffix;
    if (!city.isEmpty())
        return countryName + QStringLiteral("-") + city + suffix;
    return countryName + suffix;
}

QList<qint64> drawSlots(int n, qint64 max, const std::function<quint64()> &random)
{
    if (max < 1)
        throw std::runtime_error("No slots available");
    const qint64 wanted = qBound<qint64>(1, qint64(n), max);
    QList<qint64> numbers;
    QSet<qint64> drawn;
    // A service may report any 64-bit count: the draw covers all of it.
    const std::function<quint64()> next = random ? random : [] { return QRandomGenerator::global()->generate64(); };
    while (numbers.size() < wanted) {
        const qint64 k = qint64(next() % quint64(max)) + 1;
        if (drawn.contains(k))
            continue;
        drawn.insert(k);
        numbers.append(k);
    }
    return numbers;
}

QString nameLanguage()
{
    return Setting::appLanguage.get().startsWith(QLatin1String("zh"))
               ? QStringLiteral("zh")
               : QStringLiteral("en");
}

} // namespace ResidentialAllocation

// ---- the dialog

DynamicResidentialAllocationPage::DynamicResidentialAllocationPage(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("residentialAllocationDialog"));
    setStyleSheet(QStringLiteral("QFrame#residentialAllocationDialog { background: %1; border-radius: 16px; }")
                      .arg(engine::AppTheme::current().surface.name()));
    auto *layout = new QVBoxLayout(this);
    auto *titleRow = new QHBoxLayout;
    titleRow->addSpacing(24);
    auto *title = sectionTitle(t("dynamic_residential_allocation_page.title"));
    title->setAlignment(Qt::AlignCenter);
    titleRow->addWidget(title, 1);
    QToolButton *close = dialogCloseButton(this, QStringLiteral("allocationClose"), t("common.actions.close"));
    titleRow->addWidget(close);
    layout->addLayout(titleRow);
    _tabController = new QTabBar(this);
    _tabController->setObjectName(QStringLiteral("allocationTabs"));
    _tabController->setExpanding(true);
    _tabController->addTab(t("dynamic_residential_allocation_page.pool1"));
    _tabController->addTab(t("dynamic_residential_allocation_page.pool2"));
    layout->addWidget(_tabController);
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(_buildPool1Page());
    m_pages->addWidget(_buildPool2Page());
    layout->addWidget(m_pages, 1);
    connect(_tabController, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
}

QCoro::Task<> DynamicResidentialAllocationPage::_saveFrom(int pool)
{
    QPointer<DynamicResidentialAllocationPage> self(this);
    // This pool's own count first: refused, nothing of either pool is stored,
    // and there is nothing to ask about the other.
    if (!(pool == 0 ? m_pool1->checkCount() : m_pool2->checkCount()))
        co_return;
    const bool otherFilledIn = pool == 0 ? m_pool2->isFilledIn() : m_pool1->isFilledIn();
    bool both = false;
    if (otherFilledIn) {
        const QString current = t(pool == 0 ? "dynamic_residential_allocation_page.pool1" : "dynamic_residential_allocation_page.pool2");
        const QString other = t(pool == 0 ? "dynamic_residential_allocation_page.pool2" : "dynamic_residential_allocation_page.pool1");
        QVariantMap names;
        names.insert(QStringLiteral("pool"), other);
        names.insert(QStringLiteral("current"), current);
        const QString question = engine::tr(QStringLiteral("dynamic_residential_allocation_page.other_pool_message"), names);
        const QString title = engine::tr(QStringLiteral("dynamic_residential_allocation_page.other_pool_title"), names);
        const QList<DialogButton> buttons{
            DialogButton{t("common.actions.cancel"), QStringLiteral("back"), false, true},
            DialogButton{engine::tr(QStringLiteral("dynamic_residential_allocation_page.save_only"), names), QStringLiteral("this")},
            DialogButton{t("dynamic_residential_allocation_page.save_both"), QStringLiteral("both"), true}};
        auto *dialog = new SimpleDialog(title, question, buttons);
        dialog->setObjectName(QStringLiteral("otherPoolQuestion"));
        const QString answer = (co_await SimpleDialog::open(dialog, true, QStringLiteral("back"))).toString();
        if (!self || answer == QLatin1String("back"))
            co_return;
        both = answer == QLatin1String("both");
    }
    if (both) {
        const bool saved = pool == 0 ? co_await m_pool2->add(false) : co_await m_pool1->save(false);
        if (!self)
            co_return;
        if (!saved) { // its message says why; its tab shows the form
            _tabController->setCurrentIndex(pool == 0 ? 1 : 0);
            co_return;
        }
    }
    if (pool == 0)
        co_await m_pool1->save(true);
    else
        co_await m_pool2->add(true);
}

QWidget *DynamicResidentialAllocationPage::_buildPool1Page() { return m_pool1 = new ProxyPool1Widget; }
QWidget *DynamicResidentialAllocationPage::_buildPool2Page() { return m_pool2 = new ProxyPool2Widget; }

// ---- pool 1

ProxyPool1Widget::ProxyPool1Widget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pool1"));
    m_layout = new QVBoxLayout(this);
    _rebuild();
    _loadSettings(false);
}

QCoro::Task<> ProxyPool1Widget::_loadSettings(bool forceUpdate)
{
    QPointer<ProxyPool1Widget> self(this);
    _loading = true;
    _rebuild();
    QString language = QStringLiteral("en");
    QStringList codes;
    QString country = QStringLiteral("US");
    QStringList cities;
    QList<LocationDataOmbrel> locations;
    try {
        language = ResidentialAllocation::nameLanguage();
        const QString wanted = Setting::lastPool1Country.get();
        locations = co_await LocationDataManagerOmbrel::loadLocations(forceUpdate);
        if (!locations.isEmpty()) {
            codes = LocationDataManagerOmbrel::getSortedCountryCodes(locations, language);
            country = codes.contains(wanted) ? wanted : QStringLiteral("US");
            cities = LocationDataManagerOmbrel::getCitiesByCountryCode(locations, country);
            cities.sort();
        } else {
            codes = CountryUtil::getSortedCountryCodes(language);
            country = codes.contains(wanted) ? wanted : QStringLiteral("US");
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "加载设置失败: " + QString::fromUtf8(e.what());
        codes = CountryUtil::getSortedCountryCodes(language);
        country = QStringLiteral("US");
        cities.clear();
    }
    if (!self)
        co_return;
    if (codes.size() >= 2 && Setting::hideChinaServers.get()
        && codes.contains(QStringLiteral("CN"))) {
        codes.removeAll(QStringLiteral("CN"));
        if (country == QLatin1String("CN")) {
            country = QStringLiteral("US");
            cities = LocationDataManagerOmbrel::getCitiesByCountryCode(locations, country);
            cities.sort();
        }
    }
    _language = language;
    _locations = locations;
    _countryCodes = codes;
    _countryCode = country;
    _cities = cities;
    _city.clear();
    _loading = false;
    _rebuild();
}

void ProxyPool1Widget::_onCountryChanged(const QString &code)
{
    if (code == _countryCode)
        return;
    _countryCode = code;
    _updateCitiesForCountry(code);
}

void ProxyPool1Widget::_updateCitiesForCountry(const QString &code)
{
    _cities = LocationDataManagerOmbrel::getCitiesByCountryCode(_locations, code);
    _cities.sort();
    _city.clear();
    _rebuild();
}

void ProxyPool1Widget::_onCityChanged(const QString &city) { _city = city; }

QCoro::Task<> ProxyPool1Widget::_saveProxy()
{
    if (auto *page = findParent<DynamicResidentialAllocationPage>(this))
        co_await page->_saveFrom(0);
    else
        co_await save(true);
}

QCoro::Task<bool> ProxyPool1Widget::save(bool closeWhenDone)
{
    QPointer<ProxyPool1Widget> self(this);
    if (_saving || !checkCount())
        co_return false;
    bool saved = false;
    const int count = *_validCount();
    _saving = true;
    _showSaving();
    const QString code = _countryCode;
    const QString note = _noteText.trimmed();
    const QString city = _city;
    try {
        // The Save button's indicator is drawn before the work begins.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        const QString countryName = CountryUtil::getCountryName(code, ResidentialAllocation::nameLanguage());
        const QString relayHost = ResidentialAllocation::pool1RelayHost();
        // Numbered 1 to count in order; stored together, so a thousand entries cost one write.
        QList<DynamicResidentialRequest> requests;
        requests.reserve(count);
        for (int i = 1; i <= count; ++i)
            requests.append(DynamicResidentialRequest{code, countryName,
                                                      ResidentialAllocation::pool1EntryName(note, countryName, city, count, i),
                                                      relayHost, QStringLiteral("6"),
                                                      ResidentialAllocation::pool1UserText(code, city, i)});
        co_await DynamicResidentialManager::addAll(std::move(requests));
        // Each write to disk in a turn of its own.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        Setting::lastPool1Country.set(code);
        saved = true;
        // Stored: another Save on the other tab does not offer these again.
        if (self)
            m_touched = false;
        if (self) {
            if (closeWhenDone)
                engine::Dialogs::close(this, true);
            engine::Messages::showTitledMessage(
                t("common.status.success"),
                count == 1 ? t("dynamic_residential_allocation_page.successfully_saved")
                           : t("dynamic_residential_allocation_page.successfully_added") + QStringLiteral(": ")
                                 + QString::number(count),
                CardStyle::withOpacity(CardStyle::greenColour(), 0.8), 2000);
        }
    } catch (const std::exception &e) {
        if (self)
            engine::Messages::showTitledMessage(t("common.status.error"),
                                                t("dynamic_residential_allocation_page.failed_to_save") + QStringLiteral(": ")
                                                    + QString::fromUtf8(e.what()),
                                                CardStyle::withOpacity(themeErrorColour(), 0.8), 3000);
    }
    if (!self)
        co_return saved;
    _saving = false;
    _showSaving();
    co_return saved;
}

std::optional<int> ProxyPool1Widget::_validCount() const
{
    const std::optional<qint64> parsed = wholeNumber(_countText);
    if (!parsed || *parsed < 1 || *parsed > ResidentialAllocation::kMaxEntriesPerSave)
        return std::nullopt;
    return int(*parsed);
}

bool ProxyPool1Widget::checkCount()
{
    if (_validCount())
        return true;
    engine::Messages::showTitledMessage(t("common.status.error"), t("dynamic_residential_allocation_page.invalid_count"),
                                        CardStyle::withOpacity(CardStyle::orangeColour(), 0.8), 2000);
    return false;
}

void ProxyPool1Widget::_showSaving()
{
    // Only the buttons change: the form keeps what was typed and chosen.
    if (!m_save || !m_cancel) {
        _rebuild();
        return;
    }
    m_cancel->setEnabled(!_saving);
    m_save->setEnabled(!_saving);
    showBusy(m_save, _saving, t("common.actions.save"), QStringLiteral("pool1SaveSpinner"));
}

QWidget *ProxyPool1Widget::_buildCountrySelector()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("pool1Country"));
    for (const QString &code : _countryCodes)
        combo->addItem(CountryUtil::getCountryName(code, _language) + QStringLiteral(" (") + code + QStringLiteral(")"), code);
    combo->setCurrentIndex(combo->findData(_countryCode));
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        const QString code = combo->itemData(index).toString();
        m_touched = true;
        QTimer::singleShot(0, this, [this, code] { _onCountryChanged(code); });
    });
    layout->addWidget(combo, 1);
    auto *refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("pool1Refresh"));
    icons::setIcon(refresh, QStringLiteral("refresh"), 18);
    refresh->setToolTip(t("common.actions.refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { _loadSettings(true); });
    layout->addWidget(refresh);
    return row;
}

QWidget *ProxyPool1Widget::_buildCitySelector()
{
    if (_cities.isEmpty()) {
        auto *none = new QLabel(t("dynamic_residential_allocation_page.no_cities_available"));
        none->setObjectName(QStringLiteral("pool1NoCities"));
        QFont italic = none->font();
        italic.setItalic(true);
        none->setFont(italic);
        return none;
    }
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("pool1City"));
    combo->setPlaceholderText(t("dynamic_residential_allocation_page.select_city"));
    combo->addItem(t("dynamic_residential_allocation_page.random_city"), QString());
    for (const QString &city : _cities)
        combo->addItem(city, city);
    combo->setCurrentIndex(_city.isEmpty() ? -1 : combo->findData(_city));
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        m_touched = true;
        _onCityChanged(combo->itemData(index).toString());
    });
    return combo;
}

void ProxyPool1Widget::_rebuild()
{
    auto *column = replaceContent(this, m_layout, m_content);
    m_save = m_cancel = nullptr;
    if (_loading) {
        column->addStretch();
        column->addWidget(CardStyle::spinner(QStringLiteral("pool1Loading"), 40), 0, Qt::AlignCenter);
        column->addStretch();
        return;
    }
    column->addWidget(sectionTitle(t("dynamic_residential_allocation_page.country")));
    column->addWidget(_buildCountrySelector());
    column->addWidget(sectionTitle(t("dynamic_residential_allocation_page.city_optional")));
    column->addWidget(_buildCitySelector());
    column->addWidget(sectionTitle(t("dynamic_residential_allocation_page.count")));
    auto *count = new QLineEdit(_countText);
    count->setObjectName(QStringLiteral("pool1Count"));
    count->setPlaceholderText(QStringLiteral("1-%1").arg(ResidentialAllocation::kMaxEntriesPerSave));
    count->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(count, &QLineEdit::textChanged, this, [this](const QString &text) { _countText = text; });
    connect(count, &QLineEdit::textEdited, this, [this] { m_touched = true; });
    column->addWidget(count);
    column->addWidget(sectionTitle(t("dynamic_residential_allocation_page.name_note_optional")));
    auto *note = new QLineEdit(_noteText);
    note->setObjectName(QStringLiteral("pool1Note"));
    note->setPlaceholderText(t("dynamic_residential_allocation_page.name_hint"));
    connect(note, &QLineEdit::textChanged, this, [this](const QString &text) { _noteText = text; });
    connect(note, &QLineEdit::textEdited, this, [this] { m_touched = true; });
    column->addWidget(note);
    column->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(t("common.actions.cancel"));
    cancel->setObjectName(QStringLiteral("pool1Cancel"));
    cancel->setEnabled(!_saving);
    engine::Dialogs::markCancel(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { engine::Dialogs::close(this); });
    auto *save = new QPushButton;
    save->setObjectName(QStringLiteral("pool1Save"));
    CardStyle::mainAction(save);
    showBusy(save, _saving, t("common.actions.save"), QStringLiteral("pool1SaveSpinner"));
    save->setEnabled(!_saving);
    m_save = save;
    m_cancel = cancel;
    connect(save, &QPushButton::clicked, this, [this] { _saveProxy(); });
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
}
