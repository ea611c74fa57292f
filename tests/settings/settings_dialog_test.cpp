// The settings dialog, the app settings page and the about page, clicked offscreen.
#include "settings_fixture.h"

#include "controllers/translation_controller.h"
#include "engine/device_info.h"
#include "screens/settings/about_page.h"
#include "screens/settings/app_settings_page.h"
#include "screens/settings/referral_page.h"
#include "screens/settings/user_profile_page.h"
#include "screens/network_acceleration/network_acceleration_page.h"
#include "screens/network_acceleration/subpages/accelerator_settings_tiles.h"
#include "services/event_logging_service.h"
#include "services/system_tray_service.h"
#include "widgets/icons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <functional>
#include <QToolButton>

using settingstest::SettingsTest;

namespace {

QToolButton *railEntry(int i) { return screens::find<QToolButton>(QStringLiteral("settingsRail%1").arg(i)); }

int markedEntry()
{
    int marked = -1;
    for (int i = 0; i < 4; ++i)
        if (railEntry(i) && railEntry(i)->property("selected").toBool())
            marked = marked == -1 ? i : -2;
    return marked;
}

void clickOutside(SettingsDialog *dialog)
{
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
}

} // namespace

TEST_F(SettingsTest, WideWindowOpensFixedDialogAtAppSettingsAndTapOutsideCloses)
{
    SettingsDialog *dialog = openDialog(2);
    ASSERT_NE(dialog, nullptr);
    testenv::drainEvents();
    EXPECT_FALSE(dialog->fillsWindow());
    EXPECT_EQ(dialog->card()->size(), QSize(760, 720));
    EXPECT_EQ(markedEntry(), 2);
    EXPECT_EQ(railEntry(2)->toolTip(), QStringLiteral("应用设置"));
    EXPECT_NE(qobject_cast<AppSettingsPage *>(dialog->currentPage()), nullptr);
    EXPECT_EQ(screens::labelText("settingsTitle"), engine::tr("settings.title"));

    clickOutside(dialog);
    EXPECT_TRUE(testenv::waitUntil(dialogGone, 2000));
}

TEST_F(SettingsTest, TheRailHighlightSlidesToTheChosenEntryIn300Ms)
{
    SettingsDialog *dialog = openDialog(2);
    ASSERT_NE(dialog, nullptr);
    auto *indicator = screens::find(QStringLiteral("settingsRailIndicator"));
    ASSERT_NE(indicator, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return indicator->isVisible() && indicator->geometry() == railEntry(2)->geometry(); }));
    screens::click(railEntry(0));
    testenv::spin(120);   // fixed: a point part-way through the slide, the time under test
    // Half-way: between the two entries.
    EXPECT_LT(indicator->y(), railEntry(2)->y());
    EXPECT_GT(indicator->y(), railEntry(0)->y());
    EXPECT_TRUE(testenv::waitUntil([&] { return indicator->geometry() == railEntry(0)->geometry(); }, SettingsDialog::kRailAnimationMs + 400));
    EXPECT_EQ(markedEntry(), 0);
}

TEST_F(SettingsTest, NarrowWindowFillsAndOnlyTheCloseButtonClosesEvenAfterWidening)
{
    settingstest::win()->resize(500, 700);
    SettingsDialog *dialog = openDialog(1);
    ASSERT_NE(dialog, nullptr);
    testenv::drainEvents();
    EXPECT_TRUE(dialog->fillsWindow());
    EXPECT_EQ(dialog->card()->size(), dialog->size());
    EXPECT_NE(qobject_cast<ReferralPage *>(dialog->currentPage()), nullptr);

    // Wider now: the fixed-size layout, but a tap outside still does nothing.
    settingstest::win()->resize(1200, 900);
    testenv::waitUntil([&] { return !dialog->fillsWindow(); }, 2000);
    EXPECT_FALSE(dialog->fillsWindow());
    clickOutside(dialog);
    testenv::spin(50);   // a fixed quiet window: a close would land in it
    EXPECT_EQ(engine::Dialogs::openCount(), 1);

    // Escape is the close button's key.
    QTest::keyClick(engine::Dialogs::barrierOf(dialog), Qt::Key_Escape);
    EXPECT_TRUE(testenv::waitUntil(dialogGone, 2000));
}

TEST_F(SettingsTest, ExactlySixHundredIsWideAndShrinksToFit)
{
    settingstest::win()->resize(600, 500);
    SettingsDialog *dialog = openDialog(3);
    ASSERT_NE(dialog, nullptr);
    testenv::drainEvents();
    EXPECT_FALSE(dialog->fillsWindow());
    EXPECT_EQ(dialog->card()->size(), QSize(600 - 32, 500 - 32));
    EXPECT_NE(qobject_cast<AboutPage *>(dialog->currentPage()), nullptr);
    clickOutside(dialog);
    EXPECT_TRUE(testenv::waitUntil(dialogGone, 2000));
}

TEST_F(SettingsTest, UnknownIndexShowsAppSettingsWithNoEntryMarkedAndPagesAreNew)
{
    SettingsDialog *dialog = openDialog(7);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(qobject_cast<AppSettingsPage *>(dialog->currentPage()), nullptr);
    EXPECT_EQ(markedEntry(), -1);

    screens::click(railEntry(0));
    EXPECT_NE(qobject_cast<UserProfilePage *>(dialog->currentPage()), nullptr);
    EXPECT_EQ(markedEntry(), 0);
    QPointer<QWidget> first = dialog->currentPage();
    screens::click(railEntry(3));
    screens::click(railEntry(0));
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(qobject_cast<UserProfilePage *>(dialog->currentPage()), nullptr);
}

TEST_F(SettingsTest, AppSettingsReadsDefaultsAndStoresTheSwitches)
{
    SettingsDialog *dialog = openDialog(2);
    ASSERT_NE(dialog, nullptr);
    QAbstractButton *tray = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] { return (tray = screens::find<QAbstractButton>("hideOnTraySwitch")) && tray->isVisible(); }));
    EXPECT_TRUE(tray->isChecked());
    // Switches, as on the network settings page.
    for (const char *name : {"hideOnTraySwitch", "startMaxWindowSwitch", "darkModeSwitch"})
        EXPECT_NE(qobject_cast<SettingsSwitch *>(screens::find<QAbstractButton>(name)), nullptr) << name;
    EXPECT_FALSE(screens::find<QAbstractButton>("startMaxWindowSwitch")->isChecked());
    EXPECT_FALSE(screens::find<QAbstractButton>("darkModeSwitch")->isChecked());
    EXPECT_EQ(screens::find<QComboBox>("schemeDropDown")->currentData().toString(), engine::find<ThemeController>()->currentScheme());
    EXPECT_EQ(screens::find<QComboBox>("schemeDropDown")->findData(QStringLiteral("custom")), -1);

    const int before = SystemTrayEventBus::eventType()();
    screens::click(tray);
    EXPECT_TRUE(testenv::waitUntil([&] { return SystemTrayEventBus::eventType()() != before; }, 2000));
    EXPECT_EQ(SystemTrayEventBus::typeOf(SystemTrayEventBus::eventType()()), 1);
    EXPECT_FALSE(AppSetting::getUserBoolConfig(QStringLiteral("hide_on_tray"), true));
    testenv::waitUntil([&] { auto *s = screens::find<QAbstractButton>("hideOnTraySwitch"); return s && s->isVisible() && !s->isChecked(); }, 2000);
    EXPECT_FALSE(screens::find<QAbstractButton>("hideOnTraySwitch")->isChecked());

    screens::click(screens::find<QAbstractButton>("startMaxWindowSwitch"));
    EXPECT_TRUE(AppSetting::getUserBoolConfig(QStringLiteral("start_max_window"), false));

    screens::click(screens::find<QAbstractButton>("darkModeSwitch"));
    EXPECT_TRUE(testenv::waitUntil([] { return engine::find<ThemeController>()->isDarkMode(); }, 2000));
    EXPECT_TRUE(AppSetting::getUserBoolConfig(QStringLiteral("dark_mode"), false));
    testenv::await(engine::find<ThemeController>()->toggleTheme());
}

TEST_F(SettingsTest, ChoosingFrenchRelabelsThePageAndTheLanguageNames)
{
    openDialog(2);
    QComboBox *languages = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] { return (languages = screens::find<QComboBox>("languageDropDown")) && languages->isVisible(); }));
    ASSERT_EQ(languages->count(), 10);
    EXPECT_EQ(languages->itemText(6), QStringLiteral("French"));
    EXPECT_FALSE(languages->itemIcon(6).isNull());
    // zh_TW shares zh_CN's flag.
    EXPECT_EQ(languages->itemIcon(2).pixmap(24, 18).toImage(), languages->itemIcon(1).pixmap(24, 18).toImage());
    languages->activated(languages->findData(QStringLiteral("fr_FR")));
    EXPECT_TRUE(testenv::waitUntil([] { return screens::labelText("appSettingsTitle") == QStringLiteral("Réglages de l'application"); }, 3000));
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("app_language"), QString()), QStringLiteral("fr_FR"));
    languages = screens::find<QComboBox>("languageDropDown");
    testenv::waitUntil([&] { return (languages = screens::find<QComboBox>("languageDropDown")) && languages->isVisible(); });
    EXPECT_EQ(languages->currentData().toString(), QStringLiteral("fr_FR"));
    EXPECT_EQ(languages->itemText(0), QStringLiteral("Anglais"));
    EXPECT_TRUE(testenv::waitUntil([] { return screens::labelText("settingsTitle") == QStringLiteral("Paramètres"); }, 2000));
    testenv::await(engine::find<TranslationController>()->changeLocale(QStringLiteral("en_US")));
}

TEST_F(SettingsTest, SchemeNamesReadInTheInterfaceLanguageWhileTheStoredChoiceKeepsItsId)
{
    // The picker's names by scheme id, read in the given language.
    const auto schemeNamesIn = [this](const QString &locale) {
        testenv::await(engine::find<TranslationController>()->changeLocale(locale));
        closeAll();
        openDialog(2);
        QComboBox *schemes = nullptr;
        testenv::waitUntil([&] { return (schemes = screens::find<QComboBox>("schemeDropDown")) && schemes->isVisible(); });
        QMap<QString, QString> names;
        for (int i = 0; schemes && i < schemes->count(); ++i)
            names.insert(schemes->itemData(i).toString(), schemes->itemText(i));
        return names;
    };
    testenv::await(engine::find<ThemeController>()->setScheme(QStringLiteral("material")));
    const QMap<QString, QString> english = schemeNamesIn(QStringLiteral("en_US"));
    ASSERT_EQ(english.size(), engine::ThemeBuilder::schemeNames().size() - 1);
    for (auto it = english.cbegin(); it != english.cend(); ++it)
        EXPECT_NE(it.value(), it.key()) << "the English picker shows the id " << it.key().toStdString();
    EXPECT_EQ(english.value(QStringLiteral("materialHc")), QStringLiteral("Material High Contrast"));

    for (const QString locale : {QStringLiteral("zh_CN"), QStringLiteral("ja_JP")}) {
        const QMap<QString, QString> names = schemeNamesIn(locale);
        EXPECT_EQ(names.keys(), english.keys()) << locale.toStdString();
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            EXPECT_NE(it.value(), english.value(it.key())) << locale.toStdString() << " " << it.key().toStdString();
    }

    // Chosen by its Chinese name, the scheme is stored by its id.
    schemeNamesIn(QStringLiteral("zh_CN"));
    QComboBox *schemes = screens::find<QComboBox>("schemeDropDown");
    ASSERT_NE(schemes, nullptr);
    const int index = schemes->findText(QStringLiteral("质感高对比度"));
    ASSERT_GE(index, 0);
    schemes->activated(index);
    EXPECT_TRUE(testenv::waitUntil([] { return engine::find<ThemeController>()->currentScheme() == QStringLiteral("materialHc"); }, 2000));
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("theme_scheme"), QString()), QStringLiteral("materialHc"));
    testenv::await(engine::find<ThemeController>()->setScheme(QStringLiteral("material")));
}

TEST_F(SettingsTest, AboutShowsThePackageVersionAndCopiesTheContactText)
{
    engine::PackageInfo::setVersionOverride(QStringLiteral("4.5.6"));
    openDialog(3);
    EXPECT_TRUE(testenv::waitUntil([] { return screens::labelText("aboutVersion") == engine::tr("settings.about.version") + QStringLiteral(" 4.5.6"); }, 2000))
        << screens::labelText("aboutVersion").toStdString();
    EXPECT_EQ(screens::labelText("aboutName"), QStringLiteral("Quorvix"));
    QGuiApplication::clipboard()->clear();
    screens::click(screens::find("aboutCopyButton"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), engine::tr("settings.about.contact_us.content"));
    engine::PackageInfo::setVersionOverride(std::nullopt);
}

TEST_F(SettingsTest, AccelerationPageButtonsOpenTheAppSettingsAndReferralSections)
{
    engine::AppHost::instance().runApp(new NetworkAccelerationPage);
    settingstest::win()->resize(1200, 900);
    for (const auto &[name, index] : QList<std::pair<QString, int>>{{"settingsButton", 2}, {"referralButton", 1}}) {
        QWidget *button = nullptr;
        ASSERT_TRUE(testenv::waitUntil([&] { return (button = ui::visible(name)) != nullptr; })) << name.toStdString();
        screens::click(button);
        SettingsDialog *dialog = nullptr;
        ASSERT_TRUE(testenv::waitUntil([&] { return (dialog = ui::visible<SettingsDialog>("SettingsDialog")) != nullptr; }));
        EXPECT_EQ(dialog->selectedIndex(), index);
        screens::click(screens::find("settingsClose"));
        ASSERT_TRUE(testenv::waitUntil(dialogGone, 2000));
    }
}

TEST_F(SettingsTest, EachOpeningLogsOneSettingsEventHoweverManyPagesAreVisited)
{
    testenv::await(EventLoggingService::instance().initialize(AuthService::instance().supabase()));
    SettingsDialog *dialog = openDialog(2);
    ASSERT_NE(dialog, nullptr);
    for (int i : {0, 1, 3, 2})
        screens::click(railEntry(i));
    screens::click(screens::find("settingsClose"));
    ASSERT_TRUE(testenv::waitUntil(dialogGone, 2000));
    openDialog(3);

    auto count = [this] {
        int n = 0;
        for (const QJsonValue &e : backend.loggedEvents())
            n += e.toObject().value("event_name").toString() == QLatin1String("inAPPSetting");
        return n;
    };
    EXPECT_TRUE(testenv::waitUntil([&] { return count() >= 2; }, EventLoggingService::kFlushIntervalMs + 5000));
    testenv::spin(200);   // a fixed quiet window: a third record would come in it
    EXPECT_EQ(count(), 2);
}

TEST_F(SettingsTest, AppSettingsLayoutFollowsThePagesWidthNotTheWindows)
{
    for (const auto &[windowWidth, compact] : QList<std::pair<int, bool>>{{1200, false}, {700, false}, {650, true}, {500, true}}) {
        settingstest::win()->resize(windowWidth, 900);
        SettingsDialog *dialog = openDialog(2);
        ASSERT_NE(dialog, nullptr);
        auto *page = qobject_cast<AppSettingsPage *>(dialog->currentPage());
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(testenv::waitUntil([&] { return page->isCompact() == compact; }, 2000))
            << windowWidth << " page width " << page->width();
        closeAll();
    }
}

namespace {

// The side margin of a settings page's scrolling column.
int pageSideMargin(QWidget *page)
{
    for (auto *scroll : page->findChildren<QScrollArea *>())
        if (scroll->isVisible() && scroll->widget() && scroll->widget()->layout())
            return scroll->widget()->layout()->contentsMargins().left();
    return -1;
}

} // namespace

TEST_F(SettingsTest, TheProfileAndReferralPagesFollowTheWindowAcrossTheNarrowBreakpoint)
{
    struct Case {
        int index;
        int wideMargin, narrowMargin;
    };
    for (const Case &c : {Case{0, 24, 4}, Case{1, 24, 16}}) {
        settingstest::win()->resize(1200, 900);
        SettingsDialog *dialog = openDialog(c.index);
        ASSERT_NE(dialog, nullptr);
        QPointer<QWidget> page = dialog->currentPage();
        auto narrow = [&page] {
            if (auto *profile = qobject_cast<UserProfilePage *>(page.data()))
                return profile->isNarrowLayout();
            return qobject_cast<ReferralPage *>(page.data())->isNarrowLayout();
        };
        EXPECT_FALSE(narrow()) << c.index;
        EXPECT_TRUE(testenv::waitUntil([&] { return pageSideMargin(page) == c.wideMargin; }, 2000)) << c.index;

        settingstest::win()->resize(500, 900);
        EXPECT_TRUE(testenv::waitUntil([&] { return narrow() && pageSideMargin(page) == c.narrowMargin; }, 2000))
            << c.index << " margin " << pageSideMargin(page);
        settingstest::win()->resize(1000, 900);
        EXPECT_TRUE(testenv::waitUntil([&] { return !narrow() && pageSideMargin(page) == c.wideMargin; }, 2000)) << c.index;
        // The same page, relaid out: it keeps what it holds.
        EXPECT_EQ(dialog->currentPage(), page.data()) << c.index;
        closeAll();
    }
}

TEST_F(SettingsTest, TappingTheSelectedRailEntryRebuildsNothing)
{
    signIn();
    AppSetting::setUserStringConfig("k_referralCode", "OLD");
    backend.setProcedureReply("referral_get_or_create_code", 200, QJsonObject{{"code", "NEW"}});
    SettingsDialog *dialog = openDialog(1);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return !backend.calls("referral_get_or_create_code").isEmpty(); }, 5000));
    QPointer<QWidget> page = dialog->currentPage();
    screens::click(railEntry(1));
    testenv::spin(ReferralPage::kLoadDelayMs + 200);   // a fixed quiet window, past the load's delay
    EXPECT_FALSE(page.isNull());
    EXPECT_EQ(dialog->currentPage(), page.data());
    EXPECT_EQ(backend.calls("referral_get_or_create_code").size(), 1);  // no second load
    EXPECT_EQ(markedEntry(), 1);

    screens::click(railEntry(3));
    EXPECT_NE(qobject_cast<AboutPage *>(dialog->currentPage()), nullptr);
    EXPECT_TRUE(page.isNull() || !page->isVisible());
}

// Switched dark and back to light inside the dialog, the header's gear is in the
// primary colour of the theme that is on, each time.
TEST_F(SettingsTest, TheHeaderGearFollowsTheThemeSwitchedInsideTheDialog)
{
    openDialog(2);
    const auto gearIsInThePrimary = [] {
        auto *gear = ui::visible<QLabel>(QStringLiteral("settingsHeaderIcon"));
        return gear && gear->pixmap().toImage() == icons::pixmap(QStringLiteral("settings"), 20, engine::AppTheme::current().primary).toImage();
    };
    ASSERT_TRUE(gearIsInThePrimary());
    for (const bool dark : {true, false}) {
        QAbstractButton *toggle = nullptr;
        ASSERT_TRUE(testenv::waitUntil([&] { return (toggle = ui::visible<QAbstractButton>("darkModeSwitch")) != nullptr; }));
        screens::click(toggle);
        ASSERT_TRUE(testenv::waitUntil([&] { return engine::find<ThemeController>()->isDarkMode() == dark; }, 2000));
        EXPECT_TRUE(testenv::waitUntil(gearIsInThePrimary)) << dark;
    }
}

// A switch or list that changes the theme or the language keeps the focus: the
// page is built anew in the new colours or words, and the focus is back on the
// control that made the change, so the next key goes on from there.
TEST_F(SettingsTest, AThemeOrLanguageChangedFromTheKeyboardKeepsTheFocusOnItsControl)
{
    struct Row {
        const char *control;
        std::function<void(QWidget *)> change, back;
    } rows[] = {
        {"darkModeSwitch", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Space); }, [](QWidget *w) { QTest::keyClick(w, Qt::Key_Space); }},
        {"schemeDropDown", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Down); }, [](QWidget *w) { QTest::keyClick(w, Qt::Key_Up); }},
        {"languageDropDown", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Down); }, [](QWidget *w) { QTest::keyClick(w, Qt::Key_Up); }},
    };
    SettingsDialog *dialog = openDialog(2);
    ASSERT_NE(dialog, nullptr);
    (void)QTest::qWaitForWindowActive(settingstest::win());
    for (const Row &row : rows) {
        for (const auto &press : {row.change, row.back}) {
            auto *control = dialog->findChild<QWidget *>(QString::fromLatin1(row.control));
            ASSERT_NE(control, nullptr) << row.control;
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(testenv::waitUntil([&] { return control->hasFocus(); })) << row.control;
            press(control);
            testenv::waitUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QLatin1String(row.control); }, 10000);
            QWidget *focus = QApplication::focusWidget();
            EXPECT_TRUE(focus && focus->objectName() == QLatin1String(row.control))
                << row.control << ": the focus went to " << (focus ? focus->objectName().toStdString() : "nothing");
        }
    }
}
