#pragma once
// The dialog that allocates dynamic residential servers from two location pools.
// It closes with true once a pool has stored its entries, with no value otherwise.
#include "utils/location_data_manager_ombrel.h"
#include "utils/location_data_manager_ventra.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace ResidentialAllocation {
// Relay host tokens of the two pools (deployment values, overridable by a preference).
QString pool1RelayHost();
QString pool2RelayHost();
// "-rotation-0-country-<code>[-city-<city>]-session-%s<i>", blanks of the city as "_".
QString pool1UserText(const QString &code, const QString &city, int i);
QString pool1EntryName(const QString &note, const QString &countryName, const QString &city, int count, int i);
// The most entries one Save adds, in either pool: the server page and the
// store stay within a frame at that size.
constexpr int kMaxEntriesPerSave = 1000;
// n distinct numbers from 1 to max; raises std::runtime_error when the range is empty.
// n is limited to the range, so the draw always ends.
QList<qint64> drawSlots(int n, qint64 max, const std::function<quint64()> &random = {});
// "zh" when "app_language" starts with "zh", else "en".
QString nameLanguage();
} // namespace ResidentialAllocation

class ProxyPool1Widget : public QWidget {
public:
    explicit ProxyPool1Widget(QWidget *parent = nullptr);
    QString selectedCountry() const { return _countryCode; }
    QString selectedCity() const { return _city; }
    QStringList countryCodes() const { return _countryCodes; }
    QStringList cities() const { return _cities; }
    bool isLoading() const { return _loading; }
    bool isSaving() const { return _saving; }
    // The user chose or typed something in the form.
    bool isFilledIn() const { return m_touched && !_loading; }

    QCoro::Task<> _loadSettings(bool forceUpdate = false);
    void _onCountryChanged(const QString &code);
    void _updateCitiesForCountry(const QString &code);
    void _onCityChanged(const QString &city);
    // Save: with Pool 2 filled in too, the dialog asks whether to save both.
    QCoro::Task<> _saveProxy();
    // Saves this pool's entries; true when they were stored. The dialog closes
    // after them when closeWhenDone.
    QCoro::Task<bool> save(bool closeWhenDone);
    // Whether a save would take the count typed; when not, says why.
    bool checkCount();

private:
    void _rebuild();
    // Save and Cancel as the saving flag says.
    void _showSaving();
    // The count typed, when a save takes it.
    std::optional<int> _validCount() const;
    QWidget *_buildCountrySelector();
    QWidget *_buildCitySelector();

    QString _countryCode = QStringLiteral("US");
    QString _city;
    QString _language = QStringLiteral("en");
    bool _saving = false;
    bool _loading = true;
    QStringList _countryCodes, _cities;
    QList<LocationDataOmbrel> _locations;
    QString _countText = QStringLiteral("1"), _noteText;
    bool m_touched = false;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
    QPushButton *m_save = nullptr, *m_cancel = nullptr;
};

class ProxyPool2Widget : public QWidget {
public:
    explicit ProxyPool2Widget(QWidget *parent = nullptr);
    QString selectedCountry() const { return _countryCode; }
    const QList<LocationDataVentra> &countries() const { return _countries; }
    bool isLoading() const { return _loading; }
    bool isAdding() const { return _adding; }
    QString loadError() const { return _loadError; }
    // The user chose or typed something in the form, and it can be saved.
    bool isFilledIn() const { return m_touched && !_loading && _loadError.isEmpty(); }

    QCoro::Task<> _loadCountries(bool forceUpdate = false);
    // Save: with Pool 1 filled in too, the dialog asks whether to save both.
    QCoro::Task<> _addProxies();
    // Adds this pool's entries; true when they were stored. The dialog closes
    // after them when closeWhenDone.
    QCoro::Task<bool> add(bool closeWhenDone);
    // Whether an add could store anything now; when it could not for want of
    // slots, says so as a failed add does.
    bool checkCount();
    QCoro::Task<> _addDynamicResidentialServers(QString note, QString countryCode, qint64 available,
                                                QString countryName, int count);

private:
    void _rebuild();
    // Save and Cancel as the adding flag says.
    void _showAdding();
    qint64 _selectedCount(qint64 none) const;
    // The selected country's entry; one of 100 slots when the list has none of that code.
    LocationDataVentra _entryToAdd() const;
    // The most one Save may take: the slots of the country, at most kMaxEntriesPerSave.
    qint64 _countLimit() const;
    void _onCountEdited(const QString &text);

    QString _countryCode = QStringLiteral("US");
    bool _loading = true;
    bool _adding = false;
    QString _loadError;
    QList<LocationDataVentra> _countries;
    QString _countText = QStringLiteral("1"), _noteText;
    bool m_touched = false;
    bool m_closeWhenDone = true;
    bool m_added = false;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
    QLineEdit *m_count = nullptr;
    QPushButton *m_save = nullptr, *m_cancel = nullptr;
};

class DynamicResidentialAllocationPage : public QFrame {
public:
    explicit DynamicResidentialAllocationPage(QWidget *parent = nullptr);
    ProxyPool1Widget *pool1() const { return m_pool1; }
    ProxyPool2Widget *pool2() const { return m_pool2; }
    // Save on a pool's tab (0 or 1): a filled-in form on the other tab is never
    // dropped unasked: the user saves both, only this one, or goes back to them.
    QCoro::Task<> _saveFrom(int pool);

private:
    QWidget *_buildPool1Page();
    QWidget *_buildPool2Page();

    QTabBar *_tabController = nullptr;
    QStackedWidget *m_pages = nullptr;
    ProxyPool1Widget *m_pool1 = nullptr;
    ProxyPool2Widget *m_pool2 = nullptr;
};
