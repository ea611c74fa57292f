// Pool 2 of the residential allocation dialog: the countries of the location
// service, a count of slots drawn at random, and Save.
#include "screens/network_acceleration/subpages/residential_allocation_page.h"
#include "screens/network_acceleration/subpages/residential_allocation_parts.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "utils/dynamic_residential_manager.h"
#include "utils/settings.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"

#include <QCoro/QCoroTimer>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Built outside the coroutine: g++ 12 rejects braced lists inside them.
QString pool2AddFailed(const QString &error)
{
    QVariantMap params;
    params.insert(QStringLiteral("error"), error);
    return engine::tr(QStringLiteral("dynamic_residential_allocation_page.failed_to_add"), params);
}

} // namespace

ProxyPool2Widget::ProxyPool2Widget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pool2"));
    m_layout = new QVBoxLayout(this);
    _rebuild();
    _loadCountries(false);
}

QCoro::Task<> ProxyPool2Widget::_loadCountries(bool forceUpdate)
{
    QPointer<ProxyPool2Widget> self(this);
    _loading = true;
    _loadError.clear();
    _rebuild();
    try {
        const QString planId = Setting::userPlanId.get();
        const QString language = ResidentialAllocation::nameLanguage();
        const QString wanted = Setting::lastDynamicResidentialCountry.get();
        QList<LocationDataVentra> countries = co_await LocationDataManagerVentra::getProxyCountries(forceUpdate, language, planId);
        if (!self)
            co_return;
        if (Setting::hideChinaServers.get() && countries.size() > 1
            && countries.first().code == QLatin1String("CN"))
            countries.removeFirst();
        _countries = countries;
        _loading = false;
        if (!_countries.isEmpty()) {
            const bool listed = std::any_of(_countries.cbegin(), _countries.cend(),
                                            [&](const LocationDataVentra &c) { return c.code == wanted; });
            _countryCode = listed ? wanted : _countries.first().code;
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _loading = false;
        _loadError = QString::fromUtf8(e.what());
    }
    _rebuild();
}

qint64 ProxyPool2Widget::_selectedCount(qint64 none) const
{
    for (const LocationDataVentra &c : _countries)
        if (c.code == _countryCode)
            return c.count;
    return none;
}

qint64 ProxyPool2Widget::_countLimit() const
{
    return qMin<qint64>(_selectedCount(1), ResidentialAllocation::kMaxEntriesPerSave);
}

void ProxyPool2Widget::_onCountEdited(const QString &text)
{
    const qint64 typed = ResidentialAllocation::Parts::wholeNumber(text).value_or(1);
    const qint64 limit = _countLimit();
    if (typed > limit) {
        // What the field shows is what Save takes, typed or pasted.
        const QString capped = QString::number(limit);
        m_count->setText(capped);
        m_count->setCursorPosition(capped.size());
        _countText = capped;
        return;
    }
    _countText = text;
}

QCoro::Task<> ProxyPool2Widget::_addProxies()
{
    if (auto *page = ResidentialAllocation::Parts::findParent<DynamicResidentialAllocationPage>(this))
        co_await page->_saveFrom(1);
    else
        co_await add(true);
}

QCoro::Task<bool> ProxyPool2Widget::add(bool closeWhenDone)
{
    QPointer<ProxyPool2Widget> self(this);
    if (_loading || !_loadError.isEmpty() || _adding)
        co_return false;
    const LocationDataVentra entry = _entryToAdd();
    const qint64 typed = ResidentialAllocation::Parts::wholeNumber(_countText).value_or(1);
    const int n = int(qBound<qint64>(1, typed, qBound<qint64>(1, entry.count, qint64(ResidentialAllocation::kMaxEntriesPerSave))));
    m_closeWhenDone = closeWhenDone;
    m_added = false;
    co_await _addDynamicResidentialServers(_noteText.trimmed(), entry.code, entry.count, entry.name, n);
    if (!self)
        co_return false;
    m_closeWhenDone = true;
    co_return m_added;
}

LocationDataVentra ProxyPool2Widget::_entryToAdd() const
{
    for (const LocationDataVentra &c : _countries)
        if (c.code == _countryCode)
            return c;
    LocationDataVentra entry;
    entry.code = _countryCode;
    entry.count = 100;
    return entry;
}

bool ProxyPool2Widget::checkCount()
{
    if (_loading || !_loadError.isEmpty())
        return false;
    try {
        // A country without slots fails here as its add would, with the same words.
        ResidentialAllocation::drawSlots(1, _entryToAdd().count);
    } catch (const std::exception &e) {
        engine::Messages::showBottomMessage(pool2AddFailed(QString::fromUtf8(e.what())), true, 3000);
        return false;
    }
    return true;
}

QCoro::Task<> ProxyPool2Widget::_addDynamicResidentialServers(QString note, QString countryCode, qint64 available,
                                                             QString countryName, int count)
{
    QPointer<ProxyPool2Widget> self(this);
    _adding = true;
    _showAdding();
    try {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        const QList<qint64> numbers = ResidentialAllocation::drawSlots(qMin(count, ResidentialAllocation::kMaxEntriesPerSave), available);
        const QString relayHost = ResidentialAllocation::pool2RelayHost();
        // In the order drawn, stored together.
        QList<DynamicResidentialRequest> requests;
        requests.reserve(numbers.size());
        for (const qint64 k : numbers) {
            const QString name = !note.isEmpty() ? note : countryName + QStringLiteral("-") + QString::number(k);
            requests.append(DynamicResidentialRequest{countryCode, countryName, name, relayHost, QStringLiteral("2"),
                                                      countryCode + QStringLiteral("-") + QString::number(k)});
        }
        co_await DynamicResidentialManager::addAll(std::move(requests));
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        Setting::lastDynamicResidentialCountry.set(countryCode);
        if (self) {
            m_added = true;
            // Stored: another Save on the other tab does not offer these again.
            m_touched = false;
            if (m_closeWhenDone)
                engine::Dialogs::close(this, true);
            engine::Messages::showBottomMessage(engine::t("dynamic_residential_allocation_page.successfully_added"), false, 2000);
        }
    } catch (const std::exception &e) {
        if (self)
            engine::Messages::showBottomMessage(
                pool2AddFailed(QString::fromUtf8(e.what())),
                true, 3000);
    }
    if (!self)
        co_return;
    _adding = false;
    _showAdding();
}

void ProxyPool2Widget::_showAdding()
{
    if (!m_save || !m_cancel) {
        _rebuild();
        return;
    }
    const bool enabled = !_loading && _loadError.isEmpty() && !_adding;
    m_cancel->setEnabled(enabled);
    m_save->setEnabled(enabled);
    ResidentialAllocation::Parts::showBusy(m_save, _adding, engine::t("common.actions.save"), QStringLiteral("pool2SaveSpinner"));
}

void ProxyPool2Widget::_rebuild()
{
    auto *column = ResidentialAllocation::Parts::replaceContent(this, m_layout, m_content);
    m_save = m_cancel = nullptr;
    column->addWidget(CardStyle::sectionTitle(engine::t("dynamic_residential_allocation_page.country")));
    if (_loading) {
        auto *row = new QHBoxLayout;
        row->addWidget(CardStyle::spinner(QStringLiteral("pool2Loading"), 40));
        row->addWidget(new QLabel(engine::t("dynamic_residential_allocation_page.loading_countries")), 1);
        column->addLayout(row);
    } else if (!_loadError.isEmpty()) {
        auto *panel = new QFrame;
        panel->setObjectName(QStringLiteral("pool2Error"));
        panel->setStyleSheet(CardStyle::noticeFrameStyle(QStringLiteral("QFrame#pool2Error"), engine::AppTheme::current().error));
        auto *row = new QHBoxLayout(panel);
        auto *mark = new QLabel;
        icons::setIcon(mark, QStringLiteral("alert"), 20, engine::AppTheme::current().error);
        row->addWidget(mark, 0, Qt::AlignTop);
        auto *text = new QLabel(engine::t("dynamic_residential_allocation_page.load_failed") + QStringLiteral(": ")
                                 + LocationDataManagerVentra::shownError(_loadError));
        text->setObjectName(QStringLiteral("pool2ErrorText"));
        // The error comes from the location service: shown as written.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto *retry = new QPushButton(engine::t("dynamic_residential_allocation_page.retry"));
        retry->setObjectName(QStringLiteral("pool2Retry"));
        connect(retry, &QPushButton::clicked, this, [this] { _loadCountries(false); });
        row->addWidget(retry);
        column->addWidget(panel);
    } else {
        auto *row = new QHBoxLayout;
        auto *combo = new QComboBox;
        combo->setObjectName(QStringLiteral("pool2Country"));
        for (const LocationDataVentra &c : _countries)
            combo->addItem(c.name + QStringLiteral(" (") + QString::number(c.count) + QStringLiteral(" ")
                               + engine::t("dynamic_residential_allocation_page.available") + QStringLiteral(")"),
                           c.code);
        combo->setCurrentIndex(combo->findData(_countryCode));
        connect(combo, &QComboBox::activated, this, [this, combo](int index) {
            m_touched = true;
            _countryCode = combo->itemData(index).toString();
            QTimer::singleShot(0, this, [this] { _rebuild(); });
        });
        row->addWidget(combo, 1);
        auto *refresh = new QToolButton;
        refresh->setObjectName(QStringLiteral("pool2Refresh"));
        icons::setIcon(refresh, QStringLiteral("refresh"), 18);
        refresh->setToolTip(engine::t("common.actions.refresh"));
        connect(refresh, &QToolButton::clicked, this, [this] { _loadCountries(true); });
        row->addWidget(refresh);
        column->addLayout(row);
    }
    column->addWidget(CardStyle::sectionTitle(engine::t("dynamic_residential_allocation_page.count")));
    if (!_loading && _loadError.isEmpty() && ResidentialAllocation::Parts::wholeNumber(_countText).value_or(0) > _countLimit())
        _countText = QString::number(_countLimit()); // another country may have fewer slots
    auto *countRow = new QHBoxLayout;
    m_count = new QLineEdit(_countText);
    m_count->setObjectName(QStringLiteral("pool2Count"));
    m_count->setPlaceholderText(QStringLiteral("1"));
    m_count->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(m_count, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_touched = true;
        _onCountEdited(text);
    });
    countRow->addWidget(m_count, 1);
    if (!_loading) {
        auto *suffix = new QLabel(QStringLiteral("/ ") + QString::number(_selectedCount(0)));
        suffix->setObjectName(QStringLiteral("pool2CountSuffix"));
        countRow->addWidget(suffix);
    }
    column->addLayout(countRow);
    column->addWidget(CardStyle::sectionTitle(engine::t("dynamic_residential_allocation_page.name_note_optional")));
    auto *note = new QLineEdit(_noteText);
    note->setObjectName(QStringLiteral("pool2Note"));
    note->setPlaceholderText(engine::t("dynamic_residential_allocation_page.optional_custom_name"));
    connect(note, &QLineEdit::textChanged, this, [this](const QString &text) { _noteText = text; });
    connect(note, &QLineEdit::textEdited, this, [this] { m_touched = true; });
    column->addWidget(note);
    column->addStretch();
    const bool enabled = !_loading && _loadError.isEmpty() && !_adding;
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(engine::t("common.actions.cancel"));
    cancel->setObjectName(QStringLiteral("pool2Cancel"));
    cancel->setEnabled(enabled);
    engine::Dialogs::markCancel(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { engine::Dialogs::close(this); });
    auto *save = new QPushButton;
    save->setObjectName(QStringLiteral("pool2Save"));
    CardStyle::mainAction(save);
    ResidentialAllocation::Parts::showBusy(save, _adding, engine::t("common.actions.save"), QStringLiteral("pool2SaveSpinner"));
    save->setEnabled(enabled);
    m_save = save;
    m_cancel = cancel;
    connect(save, &QPushButton::clicked, this, [this] { _addProxies(); });
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
}
