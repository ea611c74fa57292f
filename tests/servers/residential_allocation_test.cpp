// The residential allocation dialog, clicked: pool 1 from the built-in country
// table (the location service is unreachable), pool 2 from its day cache.
#include "servers_support.h"

#include "screens/network_acceleration/subpages/residential_allocation_page.h"
#include "screens/network_acceleration/subpages/residential_allocation_parts.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "utils/common_util.h"
#include "utils/dynamic_residential_manager.h"

#include <algorithm>
#include <QScopeGuard>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTabBar>

#include <algorithm>
#include <limits>

namespace {

DynamicResidentialAllocationPage *openDialog(QVariant *result, bool *closed)
{
    screens::setUpApp();
    screens::window();
    auto *dialog = new DynamicResidentialAllocationPage;
    dialog->setFixedSize(540, 540);
    auto task = [](DynamicResidentialAllocationPage *d, QVariant *r, bool *c) -> QCoro::Task<> {
        *r = co_await engine::Dialogs::show(d);
        *c = true;
    };
    task(dialog, result, closed);
    return dialog;
}

// Pool 2's cache, fresh: {"JP": 12, "US": 0}.
void writePool2Cache(const QByteArray &json)
{
    QFile file(LocationDataManagerVentra::_getLocalFilePath());
    QDir().mkpath(QFileInfo(file).absolutePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();
    AppSetting::setUserIntConfig(QStringLiteral("location_data_ventra_last_update_timestamp"),
                                 QDateTime::currentMSecsSinceEpoch());
}

QList<DynamicResidentialEntry> stored() { return testenv::await(DynamicResidentialManager::getAll()); }

// Pool 2's tab of a new dialog, its countries loaded from a fresh cache of
// {"JP": 12, "US": 0}, with the country last used.
ProxyPool2Widget *openPool2(const QString &lastCountry, QVariant *result, bool *closed)
{
    writePool2Cache(R"({"JP": 12, "US": 0})");
    AppSetting::setUserStringConfig(QStringLiteral("lastDynamicResidentialCountry"), lastCountry);
    DynamicResidentialAllocationPage *dialog = openDialog(result, closed);
    ProxyPool2Widget *pool2 = dialog->pool2();
    dialog->findChild<QTabBar *>(QStringLiteral("allocationTabs"))->setCurrentIndex(1);
    EXPECT_TRUE(testenv::waitUntil([&] { return !pool2->isLoading(); }, 20000));
    return pool2;
}

} // namespace

TEST(ResidentialAllocation, Pool1NamesAndUserTexts)
{
    using namespace ResidentialAllocation;
    EXPECT_EQ(pool1UserText("DE", "", 25), QStringLiteral("-rotation-0-country-DE-session-%s25"));
    EXPECT_EQ(pool1UserText("US", "New York", 1), QStringLiteral("-rotation-0-country-US-city-New_York-session-%s1"));
    EXPECT_EQ(pool1EntryName("", "United States", "New York", 1, 1), QStringLiteral("United States-New York"));
    EXPECT_EQ(pool1EntryName("", "United States", "New York", 3, 2), QStringLiteral("United States-New York-2"));
    EXPECT_EQ(pool1EntryName("Office", "Germany", "Berlin", 1, 1), QStringLiteral("Office"));
    EXPECT_EQ(pool1EntryName("Office", "Germany", "", 2, 2), QStringLiteral("Office-2"));
    EXPECT_EQ(pool1EntryName("", "Germany", "", 1, 1), QStringLiteral("Germany"));
    EXPECT_EQ(pool1RelayHost().size(), 5);
    EXPECT_EQ(pool2RelayHost().size(), 5);
}

TEST(ResidentialAllocation, SlotDrawsAreDistinctBoundedAndAnEmptyRangeFails)
{
    using ResidentialAllocation::drawSlots;
    // A generator that keeps repeating itself still ends: repeats are drawn again.
    quint32 n = 0;
    const QList<qint64> drawn = drawSlots(3, 12, [&n] { return (n++ / 3) * 5; });
    EXPECT_EQ(QSet<qint64>(drawn.cbegin(), drawn.cend()).size(), 3);
    for (qint64 k : drawn)
        EXPECT_TRUE(k >= 1 && k <= 12) << k;
    EXPECT_EQ(drawSlots(50, 12).size(), 12) << "never more than the range holds";
    EXPECT_EQ(drawSlots(0, 12).size(), 1);
    EXPECT_THROW(drawSlots(1, 0), std::runtime_error);
    EXPECT_THROW(drawSlots(5, -3), std::runtime_error);
}

// Counts past 32 bits: every draw lands in 1..max, whatever the generator gives.
TEST(ResidentialAllocation, SlotDrawsCoverCountsPastThirtyTwoBits)
{
    using ResidentialAllocation::drawSlots;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const qint64 counts[] = {2147483648LL, 2147483649LL, 4294967301LL, 5000000000LL, kMax};
    const quint64 draws[] = {0, 0x7fffffffULL, 0x80000000ULL, 0xffffffffULL, 1ULL << 40, ~0ULL};
    for (const qint64 max : counts) {
        for (const quint64 v : draws) {
            const QList<qint64> drawn = drawSlots(1, max, [v] { return v; });
            ASSERT_EQ(drawn.size(), 1);
            EXPECT_EQ(drawn.first(), qint64(v % quint64(max)) + 1) << max << " " << v;
        }
        // The real generator, a thousand times: never below 1, never above the count.
        const QList<qint64> many = drawSlots(1000, max);
        EXPECT_EQ(QSet<qint64>(many.cbegin(), many.cend()).size(), 1000);
        for (qint64 k : many)
            ASSERT_TRUE(k >= 1 && k <= max) << k << " of " << max;
    }
    // A count past 32 bits is drawn past 32 bits too.
    const QList<qint64> wide = drawSlots(1000, kMax);
    EXPECT_TRUE(std::any_of(wide.cbegin(), wide.cend(), [](qint64 k) { return k > 0xffffffffLL; }));
}

TEST(ResidentialAllocation, Pool1SavesNumberedEntriesAndClosesWithTrue)
{
    QVariant result;
    bool closed = false;
    DynamicResidentialAllocationPage *dialog = openDialog(&result, &closed);
    ProxyPool1Widget *pool1 = dialog->pool1();
    ASSERT_TRUE(testenv::waitUntil([&] { return !pool1->isLoading(); }, 40000));
    EXPECT_EQ(pool1->selectedCountry(), QStringLiteral("US"));
    EXPECT_FALSE(pool1->countryCodes().contains(QStringLiteral("CN"))) << "hidden while hiddchsrv is set";
    EXPECT_NE(screens::find(QStringLiteral("pool1NoCities")), nullptr);
    pool1->_onCountryChanged(QStringLiteral("DE"));
    screens::find<QLineEdit>(QStringLiteral("pool1Count"))->setText(QStringLiteral(" 25 "));
    screens::click(screens::find(QStringLiteral("pool1Save")));
    // Saving: the indicator stands in Save's place, and both buttons wait.
    EXPECT_TRUE(pool1->isSaving());
    EXPECT_NE(screens::find(QStringLiteral("pool1SaveSpinner")), nullptr);
    EXPECT_FALSE(screens::find<QPushButton>(QStringLiteral("pool1Save"))->isEnabled());
    EXPECT_FALSE(screens::find<QPushButton>(QStringLiteral("pool1Cancel"))->isEnabled());
    ASSERT_TRUE(testenv::waitUntil([&] { return closed; }, 20000));
    EXPECT_EQ(result, QVariant(true));
    const QList<DynamicResidentialEntry> entries = stored();
    ASSERT_EQ(entries.size(), 25);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(entries.at(i).value("id").toString(), QString::number(101000 + i)) << "ids ascend in the order of the numbers";
        EXPECT_EQ(entries.at(i).value("displayName").toString(), QStringLiteral("Germany-%1").arg(i + 1));
        EXPECT_EQ(entries.at(i).value("relayUser").toString(), QStringLiteral("-rotation-0-country-DE-session-%s") + QString::number(i + 1));
        EXPECT_EQ(entries.at(i).value("relayIndex").toString(), QStringLiteral("6"));
    }
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("lastPool1Country"), {}), QStringLiteral("DE"));
}

// The store cannot be written (a file stands where its folder goes): the message
// in the theme's error colour, the dialog open, nothing stored.
TEST(ResidentialAllocation, Pool1FailureShowsTheThemesErrorColourAndKeepsTheDialog)
{
    const QString folder = CommonUtil::getMydataDirectory() + QStringLiteral("/data");
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto restore = qScopeGuard([folder] { QFile::remove(folder); });
    QVariant result;
    bool closed = false;
    DynamicResidentialAllocationPage *dialog = openDialog(&result, &closed);
    ASSERT_TRUE(testenv::waitUntil([&] { return !dialog->pool1()->isLoading(); }, 40000));
    screens::find<QLineEdit>(QStringLiteral("pool1Count"))->setText(QStringLiteral("3"));
    screens::click(screens::find(QStringLiteral("pool1Save")));
    ASSERT_TRUE(testenv::waitUntil([&] { return !dialog->pool1()->isSaving(); }, 20000));
    EXPECT_TRUE(screens::labelText(QStringLiteral("titledMessageText"))
                    .startsWith(engine::tr(QStringLiteral("dynamic_residential_allocation_page.failed_to_save")) + QStringLiteral(": ")));
    QColor error = engine::AppTheme::current().error;
    error.setAlphaF(0.8);
    ASSERT_NE(screens::find(QStringLiteral("titledMessage")), nullptr);
    EXPECT_TRUE(screens::find(QStringLiteral("titledMessage"))->styleSheet().contains(error.name(QColor::HexArgb)))
        << screens::find(QStringLiteral("titledMessage"))->styleSheet().toStdString();
    EXPECT_FALSE(closed);
    EXPECT_NE(screens::find(QStringLiteral("pool1Save")), nullptr);
    engine::Dialogs::close(dialog);
    testenv::waitUntil([&] { return closed; }, 2000);
}

TEST(ResidentialAllocation, Pool1RefusesCountsOutsideOneToAThousand)
{
    QVariant result;
    bool closed = false;
    DynamicResidentialAllocationPage *dialog = openDialog(&result, &closed);
    ASSERT_TRUE(testenv::waitUntil([&] { return !dialog->pool1()->isLoading(); }, 40000));
    for (const char *text : {"0", "1001", "", "abc", "-3"}) {
        engine::Messages::clearAll();
        screens::find<QLineEdit>(QStringLiteral("pool1Count"))->setText(QString::fromLatin1(text));
        screens::click(screens::find(QStringLiteral("pool1Save")));
        EXPECT_EQ(screens::labelText(QStringLiteral("titledMessageText")),
                  engine::tr(QStringLiteral("dynamic_residential_allocation_page.invalid_count")))
            << text;
    }
    testenv::spin(50);   // a fixed quiet window: a close or a save would land in it
    EXPECT_FALSE(closed);
    EXPECT_TRUE(stored().isEmpty());
    // Close it while the locals that its task writes into still exist.
    engine::Dialogs::close(dialog);
    testenv::waitUntil([&] { return closed; }, 2000);
}

TEST(ResidentialAllocation, Pool2LimitsTheCountAndAddsDistinctSlotsWithTheNote)
{
    QVariant result;
    bool closed = false;
    ProxyPool2Widget *pool2 = openPool2(QStringLiteral("JP"), &result, &closed);
    ASSERT_EQ(pool2->countries().size(), 2) << pool2->loadError().toStdString();
    EXPECT_EQ(pool2->selectedCountry(), QStringLiteral("JP"));
    EXPECT_EQ(screens::labelText(QStringLiteral("pool2CountSuffix")), QStringLiteral("/ 12"));
    auto *count = screens::find<QLineEdit>(QStringLiteral("pool2Count"));
    count->clear();
    QTest::keyClicks(count, QStringLiteral("50"));
    EXPECT_EQ(count->text(), QStringLiteral("12"));
    count->clear();
    QTest::keyClicks(count, QStringLiteral("3"));
    screens::find<QLineEdit>(QStringLiteral("pool2Note"))->setText(QStringLiteral("Office"));
    auto *save = screens::find<QPushButton>(QStringLiteral("pool2Save"));
    ASSERT_TRUE(save->isVisible() && save->isEnabled()) << save->isVisible() << save->isEnabled();
    screens::click(save);
    ASSERT_TRUE(testenv::waitUntil([&] { return closed; }, 20000));
    EXPECT_EQ(result, QVariant(true));
    const QList<DynamicResidentialEntry> entries = stored();
    ASSERT_EQ(entries.size(), 3);
    QSet<QString> users;
    for (const DynamicResidentialEntry &e : entries) {
        EXPECT_EQ(e.value("displayName").toString(), QStringLiteral("Office"));
        EXPECT_EQ(e.value("relayIndex").toString(), QStringLiteral("2"));
        const QString user = e.value("relayUser").toString();
        ASSERT_TRUE(user.startsWith(QStringLiteral("JP-")));
        const int slot = user.mid(3).toInt();
        EXPECT_TRUE(slot >= 1 && slot <= 12) << slot;
        users.insert(user);
    }
    EXPECT_EQ(users.size(), 3);
}

TEST(ResidentialAllocation, Pool2SavesTheCappedCountItShowsTypedOrPasted)
{
    for (const bool paste : {false, true}) {
        SCOPED_TRACE(paste ? "pasted" : "typed");
        testenv::await(DynamicResidentialManager::saveAll({}));
        QVariant result;
        bool closed = false;
        ProxyPool2Widget *pool2 = openPool2(QStringLiteral("JP"), &result, &closed);
        ASSERT_FALSE(pool2->isLoading());
        auto *count = pool2->findChild<QLineEdit *>(QStringLiteral("pool2Count"));
        ASSERT_NE(count, nullptr);
        count->clear();
        if (paste) {
            QGuiApplication::clipboard()->setText(QStringLiteral("50"));
            count->paste();
        } else {
            QTest::keyClicks(count, QStringLiteral("50"));
        }
        EXPECT_EQ(count->text(), QStringLiteral("12"));
        screens::click(pool2->findChild<QPushButton *>(QStringLiteral("pool2Save")));
        ASSERT_TRUE(testenv::waitUntil([&] { return closed; }, 20000));
        EXPECT_EQ(stored().size(), 12);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    testenv::await(DynamicResidentialManager::saveAll({}));
}

// A country with five billion slots: the field and Save stop at the per-Save
// limit, and each slot drawn is a number from the whole range.
TEST(ResidentialAllocation, Pool2StopsAtTheLimitPerSaveWhateverTheServiceReports)
{
    testenv::await(DynamicResidentialManager::saveAll({}));
    writePool2Cache(R"({"JP": 5000000000})");
    AppSetting::setUserStringConfig(QStringLiteral("lastDynamicResidentialCountry"), QStringLiteral("JP"));
    QVariant result;
    bool closed = false;
    DynamicResidentialAllocationPage *dialog = openDialog(&result, &closed);
    ProxyPool2Widget *pool2 = dialog->pool2();
    dialog->findChild<QTabBar *>(QStringLiteral("allocationTabs"))->setCurrentIndex(1);
    ASSERT_TRUE(testenv::waitUntil([&] { return !pool2->isLoading(); }, 20000));
    EXPECT_EQ(screens::labelText(QStringLiteral("pool2CountSuffix")), QStringLiteral("/ 5000000000"));
    auto *count = screens::find<QLineEdit>(QStringLiteral("pool2Count"));
    count->clear();
    QTest::keyClicks(count, QStringLiteral("200000"));
    EXPECT_EQ(count->text(), QString::number(ResidentialAllocation::kMaxEntriesPerSave));
    screens::click(screens::find<QPushButton>(QStringLiteral("pool2Save")));
    ASSERT_TRUE(testenv::waitUntil([&] { return closed; }, 60000));
    const QList<DynamicResidentialEntry> entries = stored();
    ASSERT_EQ(entries.size(), ResidentialAllocation::kMaxEntriesPerSave);
    for (const DynamicResidentialEntry &e : entries) {
        const qint64 slot = e.value("relayUser").toString().mid(3).toLongLong();
        ASSERT_TRUE(slot >= 1 && slot <= 5000000000LL) << slot;
    }
    testenv::await(DynamicResidentialManager::saveAll({}));
}

TEST(ResidentialAllocation, Pool2CountryWithoutSlotsFailsCleanlyAndStoresNothing)
{
    QVariant result;
    bool closed = false;
    ProxyPool2Widget *pool2 = openPool2(QStringLiteral("US"), &result, &closed);
    ASSERT_FALSE(pool2->isLoading());
    EXPECT_EQ(pool2->selectedCountry(), QStringLiteral("US"));
    EXPECT_EQ(screens::labelText(QStringLiteral("pool2CountSuffix")), QStringLiteral("/ 0"));
    auto *count = screens::find<QLineEdit>(QStringLiteral("pool2Count"));
    count->clear();
    QTest::keyClicks(count, QStringLiteral("5"));
    EXPECT_EQ(count->text(), QStringLiteral("0")) << "capped at the country's count";
    screens::click(screens::find(QStringLiteral("pool2Save")));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find(QStringLiteral("bottomMessage")) != nullptr; }, 5000));
    EXPECT_TRUE(screens::labelText(QStringLiteral("bottomMessageText")).contains(QStringLiteral("No slots available")));
    testenv::spin(50);   // a fixed quiet window: a close would land in it
    EXPECT_FALSE(closed);
    EXPECT_FALSE(pool2->isAdding());
    EXPECT_TRUE(stored().isEmpty());
    QWidget *dialog = pool2;
    while (dialog && !dynamic_cast<DynamicResidentialAllocationPage *>(dialog))
        dialog = dialog->parentWidget();
    engine::Dialogs::close(dialog);
    testenv::waitUntil([&] { return closed; }, 2000);
}

TEST(ResidentialAllocation, Pool2LoadFailureShowsTheErrorPanelAndDisablesSave)
{
    // No cache and the location service on a closed port: the request fails.
    QVariant result;
    bool closed = false;
    DynamicResidentialAllocationPage *dialog = openDialog(&result, &closed);
    ProxyPool2Widget *pool2 = dialog->pool2();
    ASSERT_TRUE(testenv::waitUntil([&] { return !pool2->isLoading(); }, 40000));
    EXPECT_FALSE(pool2->loadError().isEmpty());
    EXPECT_NE(screens::find(QStringLiteral("pool2Error")), nullptr);
    EXPECT_EQ(screens::find<QLabel>(QStringLiteral("pool2ErrorText"))->textFormat(), Qt::PlainText) << "the service's words, as written";
    // In the interface's language: the reason is English in the English interface, with no Chinese left in it.
    const QString shown = screens::labelText(QStringLiteral("pool2ErrorText"));
    EXPECT_TRUE(shown.startsWith(engine::tr("dynamic_residential_allocation_page.load_failed") + ": "
                                 + engine::tr("dynamic_residential_allocation_page.country_list_failed") + ": "))
        << shown.toStdString();
    EXPECT_FALSE(std::any_of(shown.cbegin(), shown.cend(), [](QChar c) { return c.unicode() >= 0x2E80; })) << shown.toStdString();
    EXPECT_FALSE(screens::find<QPushButton>(QStringLiteral("pool2Save"))->isEnabled());
    EXPECT_FALSE(screens::find<QPushButton>(QStringLiteral("pool2Cancel"))->isEnabled());
    screens::click(screens::find(QStringLiteral("allocationClose")));
    ASSERT_TRUE(testenv::waitUntil([&] { return closed; }));
    EXPECT_FALSE(result.isValid());
}

// Save on one tab with the other tab's form filled in (Pool 1: a country, a
// count, a name; Pool 2: a count and a name): the dialog asks before dropping
// it. Each answer, without a filled-in other form no question at all, and a
// count of this pool's own that cannot be saved: then nothing of either pool
// is stored, however often Save is pressed.
TEST(ResidentialAllocation, SaveOnOneTabNeverDropsTheOtherTabsFilledInFormUnasked)
{
    struct Row {
        const char *what;
        int saveOn;          // the tab whose Save is pressed
        bool fillOther;
        const char *own;     // on Pool 1's tab its count, on Pool 2's its country
        const char *answer;  // the question's button to press, or nullptr: no question
        int presses;
        int pool1Entries, pool2Entries;
        bool closes;
    };
    const Row rows[] = {
        {"both saved", 1, true, "JP", "dynamic_residential_allocation_page.save_both", 1, 2, 1, true},
        {"only Pool 2", 1, true, "JP", "dynamic_residential_allocation_page.save_only", 1, 0, 1, true},
        {"back to the forms", 1, true, "JP", "common.actions.cancel", 1, 0, 0, false},
        {"Pool 1 untouched: no question", 1, false, "JP", nullptr, 1, 0, 1, true},
        {"both saved from Pool 1's tab", 0, true, "2", "dynamic_residential_allocation_page.save_both", 1, 2, 1, true},
        {"Pool 1's own count refused: no question", 0, true, "0", nullptr, 3, 0, 0, false},
        {"Pool 2's own country without slots: no question", 1, true, "US", nullptr, 3, 0, 0, false},
    };
    const char *poolNames[] = {"dynamic_residential_allocation_page.pool1", "dynamic_residential_allocation_page.pool2"};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        testenv::await(DynamicResidentialManager::saveAll({}));
        QVariant result;
        bool closed = false;
        ProxyPool2Widget *pool2 = openPool2(QString::fromLatin1(row.saveOn == 1 ? row.own : "JP"), &result, &closed);
        auto *dialog = ResidentialAllocation::Parts::findParent<DynamicResidentialAllocationPage>(pool2);
        ASSERT_NE(dialog, nullptr);
        ProxyPool1Widget *pool1 = dialog->pool1();
        ASSERT_TRUE(testenv::waitUntil([&] { return !pool1->isLoading(); }, 40000));
        auto *tabs = dialog->findChild<QTabBar *>(QStringLiteral("allocationTabs"));
        const auto fillPool1 = [&](const QString &count) {
            tabs->setCurrentIndex(0);
            testenv::drainEvents();
            auto *country = screens::find<QComboBox>(QStringLiteral("pool1Country"));
            const int germany = country->findData(QStringLiteral("DE"));
            country->setCurrentIndex(germany);
            Q_EMIT country->activated(germany);
            testenv::drainEvents();
            auto *field = screens::find<QLineEdit>(QStringLiteral("pool1Count"));
            field->selectAll();
            QTest::keyClicks(field, count);
            QTest::keyClicks(screens::find<QLineEdit>(QStringLiteral("pool1Note")), QStringLiteral("Office"));
        };
        if (row.saveOn == 1) {
            if (row.fillOther)
                fillPool1(QStringLiteral("2"));
        } else {
            tabs->setCurrentIndex(1);
            testenv::drainEvents();
            auto *count = screens::find<QLineEdit>(QStringLiteral("pool2Count"));
            count->selectAll();
            QTest::keyClicks(count, QStringLiteral("1"));
            QTest::keyClicks(screens::find<QLineEdit>(QStringLiteral("pool2Note")), QStringLiteral("Home"));
            fillPool1(QString::fromLatin1(row.own));
        }
        tabs->setCurrentIndex(row.saveOn);
        testenv::drainEvents();
        for (int press = 0; press < row.presses && !closed; ++press) {
            SCOPED_TRACE(press);
            engine::Messages::clearAll();
            screens::click(screens::find(QString::fromLatin1(row.saveOn == 0 ? "pool1Save" : "pool2Save")));
            if (row.answer) {
                ASSERT_TRUE(testenv::waitUntil([] { return screens::find(QStringLiteral("otherPoolQuestion")) != nullptr
                                                           && screens::find(QStringLiteral("otherPoolQuestion"))->isVisible(); }));
                QString text = engine::tr(QString::fromLatin1(row.answer));
                text.replace(QStringLiteral("{current}"), engine::tr(QString::fromLatin1(poolNames[row.saveOn])));
                QAbstractButton *button = ui::dialogButton(text);
                ASSERT_NE(button, nullptr) << text.toStdString();
                screens::click(button);
            } else {
                testenv::drainEvents();
                QWidget *question = screens::find(QStringLiteral("otherPoolQuestion"));
                ASSERT_FALSE(question && question->isVisible()) << "asked about the other form";
            }
            if (!row.closes) {
                testenv::spin(200);   // a fixed quiet window: a close or a late store would land in it
                testenv::waitUntil([&] { return !pool1->isSaving() && !pool2->isAdding(); });
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
        if (row.closes) {
            ASSERT_TRUE(testenv::waitUntil([&] { return closed; }, 20000));
        }
        EXPECT_EQ(closed, row.closes);
        int fromPool1 = 0, fromPool2 = 0;
        for (const DynamicResidentialEntry &e : stored())
            (e.value("relayIndex").toString() == QStringLiteral("6") ? fromPool1 : fromPool2) += 1;
        EXPECT_EQ(fromPool1, row.pool1Entries);
        EXPECT_EQ(fromPool2, row.pool2Entries);
        if (!row.closes) {
            // The forms are as they were left.
            EXPECT_EQ(pool1->selectedCountry(), QStringLiteral("DE"));
            EXPECT_EQ(screens::find<QLineEdit>(QStringLiteral("pool1Note"))->text(), QStringLiteral("Office"));
            engine::Dialogs::close(dialog);
            testenv::waitUntil([&] { return closed; });
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    testenv::await(DynamicResidentialManager::saveAll({}));
}

// A form whose entries were stored (the other tab's, by "Save both") no longer
// counts as filled in: a later Save elsewhere does not offer it again.
TEST(ResidentialAllocation, AFormIsNoLongerFilledInOnceItsEntriesAreStored)
{
    testenv::await(DynamicResidentialManager::saveAll({}));
    QVariant result;
    bool closed = false;
    ProxyPool2Widget *pool2 = openPool2(QStringLiteral("JP"), &result, &closed);
    auto *dialog = ResidentialAllocation::Parts::findParent<DynamicResidentialAllocationPage>(pool2);
    ASSERT_NE(dialog, nullptr);
    ProxyPool1Widget *pool1 = dialog->pool1();
    ASSERT_TRUE(testenv::waitUntil([&] { return !pool1->isLoading(); }, 40000));
    QTest::keyClicks(screens::find<QLineEdit>(QStringLiteral("pool2Note")), QStringLiteral("Home"));
    ASSERT_TRUE(pool2->isFilledIn());
    EXPECT_TRUE(testenv::await(pool2->add(false)));
    EXPECT_FALSE(pool2->isFilledIn());
    auto *tabs = dialog->findChild<QTabBar *>(QStringLiteral("allocationTabs"));
    tabs->setCurrentIndex(0);
    testenv::drainEvents();
    QTest::keyClicks(screens::find<QLineEdit>(QStringLiteral("pool1Note")), QStringLiteral("Office"));
    ASSERT_TRUE(pool1->isFilledIn());
    EXPECT_TRUE(testenv::await(pool1->save(false)));
    EXPECT_FALSE(pool1->isFilledIn());
    EXPECT_FALSE(closed);
    EXPECT_EQ(stored().size(), 2);
    engine::Dialogs::close(dialog);
    testenv::waitUntil([&] { return closed; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    testenv::await(DynamicResidentialManager::saveAll({}));
}
