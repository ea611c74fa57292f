// App rules: choosing a list, adding (trimmed, at the front, refused names,
// the WebKit companion), removing, restoring, choosing a bundle in the file dialog.
#include "rules_fixture.h"

#include "engine/file_dialog.h"

#include <QApplication>
#include "support/store_writes.h"

class AppRulesTest : public RulesTest {
protected:
    void SetUp() override
    {
        RulesTest::SetUp();
        AppSetting::setUserStringConfig(QStringLiteral("tun_proxy_appnamelist"), QStringLiteral("One,Two"));
        AppSetting::setUserStringConfig(QStringLiteral("tun_reject_appnamelist"), QStringLiteral("Bad"));
    }
    void TearDown() override
    {
        engine::FileDialog::setTestHook({});
        RulesTest::TearDown();
    }
    QStringList shown() const
    {
        QStringList names;
        for (int i = 0; auto *label = child<QLabel>(QStringLiteral("appName_%1").arg(i)); ++i)
            names.append(label->text());
        return names;
    }
    QString stored(const char *key) const { return AppSetting::getUserStringConfig(QString::fromLatin1(key), "<absent>"); }
    QLineEdit *openAddDialog()
    {
        screens::click(child(QStringLiteral("addAppButton")));
        for (auto *field : screens::window()->findChildren<QLineEdit *>(QStringLiteral("addAppField")))
            if (engine::Dialogs::isOpen(field))
                return field;
        return nullptr;
    }
    void add(QLineEdit *field, const QString &name)
    {
        field->setText(name);
        screens::click(field->parentWidget()->findChild<QWidget *>(QStringLiteral("addAppConfirm")));
        testenv::drainEvents();
    }
};

TEST_F(AppRulesTest, PickingAListShowsItAndRemembersIt)
{
    openPage();
    EXPECT_EQ(shown(), (QStringList{"One", "Two"}));
    screens::click(child(QStringLiteral("appTypeEntry_2")));
    testenv::waitUntil([&] { return shown() == QStringList{"Bad"}; }, 10000);
    EXPECT_EQ(shown(), QStringList{"Bad"});
    EXPECT_EQ(AppSetting::getUserIntConfig("app_rule_mode", -5), 2);
    EXPECT_EQ(child<QLabel>("appListTitle")->text(),
              AppRuleManager::getAppTypeName(2) + " " + engine::tr("network_acceleration_fix.rule_editor_page.app_list"));
    delete m_page.data();
    openPage();
    EXPECT_EQ(shown(), QStringList{"Bad"});
}

TEST_F(AppRulesTest, AddingTrimsPutsFirstAndRefusesDuplicatesAndBadNames)
{
    openPage();
    QLineEdit *field = openAddDialog();
    ASSERT_NE(field, nullptr);
    testenv::StoreWrites writes;
    add(field, "  Three  ");
    EXPECT_FALSE(engine::Dialogs::isOpen(field));
    EXPECT_EQ(shown(), (QStringList{"Three", "One", "Two"}));
    EXPECT_EQ(stored("tun_proxy_appnamelist"), "Three,One,Two");
    EXPECT_NE(stored("tun_direct_appnamelist"), "<absent>");
    EXPECT_EQ(writes.take(), 1); // the three lists in one write

    field = openAddDialog();
    add(field, "One");
    EXPECT_TRUE(engine::Dialogs::isOpen(field));
    EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration_fix.rule_editor_page.app_exists"));
    for (const QString &bad : {QStringLiteral("a,b"), QString(101, 'x'), QStringLiteral("   ")}) {
        add(field, bad);
        EXPECT_TRUE(engine::Dialogs::isOpen(field));
        EXPECT_EQ(bottomMessage(), AppRuleManager::validateAppName(bad));
    }
    add(field, QString(100, 'y'));
    EXPECT_FALSE(engine::Dialogs::isOpen(field));
    EXPECT_EQ(shown().first(), QString(100, 'y'));
}

TEST_F(AppRulesTest, SafariBringsTheWebKitNetworkingProcess)
{
    openPage();
    screens::click(child(QStringLiteral("appTypeEntry_2")));
    add(openAddDialog(), "SAFARI.app");
    EXPECT_EQ(shown(), (QStringList{"com.apple.WebKit.Networking", "SAFARI.app", "Bad"}));
    add(openAddDialog(), "safari");
    EXPECT_EQ(shown(), (QStringList{"safari", "com.apple.WebKit.Networking", "SAFARI.app", "Bad"}));
}

TEST_F(AppRulesTest, RemovingAndRestoring)
{
    openPage();
    screens::click(child(QStringLiteral("deleteApp_0")));
    testenv::waitUntil([&] { return shown() == QStringList{"Two"}; }, 10000);
    EXPECT_EQ(shown(), QStringList{"Two"});
    EXPECT_EQ(stored("tun_proxy_appnamelist"), "Two");

    screens::click(child(QStringLiteral("restoreAppsButton")));
    screens::click(ui::dialogButton(engine::tr("network_acceleration_fix.rule_editor_page.restore")));
    EXPECT_TRUE(testenv::waitUntil([&] { return stored("tun_proxy_appnamelist") == AppRuleManager::defaultProxyApps(); }, 2000));
    EXPECT_EQ(shown(), AppRuleManager::_parseAppList(AppRuleManager::defaultProxyApps()));
    EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration_fix.rule_editor_page.restore_success"));

    screens::click(child(QStringLiteral("appTypeEntry_2")));
    screens::click(child(QStringLiteral("restoreAppsButton")));
    screens::click(ui::dialogButton(engine::tr("network_acceleration_fix.rule_editor_page.restore")));
    EXPECT_TRUE(testenv::waitUntil([&] { return child(QStringLiteral("noAppsText")) != nullptr; }, 2000));
    EXPECT_EQ(stored("tun_reject_appnamelist"), QString());
}

TEST_F(AppRulesTest, BrowsingFillsTheFieldWithTheBundleName)
{
    QString startedIn;
    engine::FileDialog::setTestHook([&](const engine::FileDialogOptions &o) {
        startedIn = o.initialDirectory;
        return QStringList{"/Applications/Telegram.app/"};
    });
    openPage();
    QLineEdit *field = openAddDialog();
    screens::click(field->parentWidget()->findChild<QWidget *>(QStringLiteral("browseAppButton")));
    EXPECT_TRUE(testenv::waitUntil([&] { return field->text() == "Telegram.app"; }, 2000));
    EXPECT_EQ(startedIn, "/Applications");
    EXPECT_EQ(shown(), (QStringList{"One", "Two"})); // nothing changes until "add"

    engine::FileDialog::setTestHook([](const engine::FileDialogOptions &) { return QStringList(); });
    screens::click(field->parentWidget()->findChild<QWidget *>(QStringLiteral("browseAppButton")));
    testenv::spin(20);   // a fixed quiet window: an empty choice would land in it
    EXPECT_EQ(field->text(), "Telegram.app");
}

TEST_F(AppRulesTest, AFailingFileDialogLeavesTheFieldAlone)
{
    engine::FileDialog::setTestHook([](const engine::FileDialogOptions &) -> QStringList {
        throw std::runtime_error("no portal");
    });
    openPage();
    QLineEdit *field = openAddDialog();
    field->setText("typed");
    screens::click(field->parentWidget()->findChild<QWidget *>(QStringLiteral("browseAppButton")));
    testenv::spin(30);   // a fixed quiet window: a refused choice would land in it
    EXPECT_EQ(field->text(), "typed");
    EXPECT_TRUE(engine::Dialogs::isOpen(field));
}

// From the keyboard: the dialog opens in its field and Enter adds what was typed
// once (never a second time with "already in the list"); Escape leaves the list.
TEST_F(AppRulesTest, EnterInTheAddDialogAddsTheAppOnce)
{
    openPage();
    struct Row {
        const char *typed;
        QStringList shown;
        bool open; // the dialog stays
    } rows[] = {
        {"Three", {"Three", "One", "Two"}, false},
        {"One", {"Three", "One", "Two"}, true},
    };
    for (const Row &row : rows) {
        QLineEdit *field = openAddDialog();
        ASSERT_NE(field, nullptr);
        testenv::waitUntil([&] { return QApplication::focusWidget() == field; }, 10000);
        EXPECT_EQ(QApplication::focusWidget(), field) << row.typed;
        engine::Messages::clearAll();
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(row.typed));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        testenv::drainEvents();
        testenv::waitUntil([&] { return shown() == row.shown && engine::Dialogs::isOpen(field) == row.open; }, 10000);
        EXPECT_EQ(shown(), row.shown) << row.typed;
        EXPECT_EQ(engine::Dialogs::isOpen(field), row.open) << row.typed;
        const bool refused = row.open;
        EXPECT_EQ(bottomMessage() == engine::tr("network_acceleration_fix.rule_editor_page.app_exists"), refused) << row.typed;
        if (row.open) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            EXPECT_TRUE(testenv::waitUntil([&] { return !engine::Dialogs::isOpen(field); })) << row.typed;
        }
    }
    EXPECT_EQ(stored("tun_proxy_appnamelist"), "Three,One,Two");
}
