// TUN rules: the "port_rules" format, adding and deleting port rules, the five
// outbound choices and how the advanced rules open.
#include "rules_fixture.h"

#include "controllers/translation_controller.h"
#include "engine/registry.h"
#include "screens/network_acceleration/subpages/advanced_rules_page.h"
#include "screens/network_acceleration/subpages/rule_editor_tun_tab.h"

#include "support/file_size_limit.h"

#include <QComboBox>
#include <QScopeGuard>

class TunRulesTest : public RulesTest {
protected:
    RuleEditorTunTab *openTab(int width = 1000)
    {
        openPage(width);
        screens::click(child(QStringLiteral("ruleTab_2")));
        return child<RuleEditorTunTab>(QStringLiteral("tunRulesTab"));
    }
    void addRule(const char *protocol, const char *port, const char *action)
    {
        child<QComboBox>("portRuleProtocol")->setCurrentText(QString::fromLatin1(protocol));
        auto *outbound = child<QComboBox>("portRuleOutbound");
        outbound->setCurrentIndex(outbound->findData(QString::fromLatin1(action)));
        child<QLineEdit>("portRulePort")->setText(QString::fromLatin1(port));
        screens::click(child(QStringLiteral("portRuleAdd")));
        testenv::drainEvents();
    }
    QString stored() const { return AppSetting::getUserStringConfig(QStringLiteral("port_rules"), "<absent>"); }
};

// An empty list says so in the interface language.
TEST_F(TunRulesTest, TheEmptyListSaysSoInTheInterfaceLanguage)
{
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const auto back = qScopeGuard([translations] { testenv::await(translations->changeLocale(QStringLiteral("en_US"))); });
    struct Row {
        const char *locale, *text;
    } rows[] = {
        {"en_US", "No port rules"},
        {"zh_CN", "暂无端口规则"},
        {"zh_TW", "尚無連接埠規則"},
        {"de_DE", "Keine Port-Regeln"},
    };
    for (const Row &row : rows) {
        testenv::await(translations->changeLocale(QString::fromLatin1(row.locale)));
        openTab();
        auto *empty = child<QLabel>(QStringLiteral("noPortRules"));
        ASSERT_NE(empty, nullptr) << row.locale;
        EXPECT_EQ(empty->text(), QString::fromUtf8(row.text)) << row.locale;
        delete m_page.data();
    }
}

TEST_F(TunRulesTest, AddingStoresTheWholeListInOrder)
{
    openTab();
    ASSERT_NE(child(QStringLiteral("noPortRules")), nullptr);
    addRule("TCP", "8080", "direct");
    EXPECT_EQ(stored(), "TCP:8080:direct");
    EXPECT_TRUE(child<QLineEdit>("portRulePort")->text().isEmpty());
    addRule("UDP", "53", "socks-out");
    EXPECT_EQ(stored(), "TCP:8080:direct|UDP:53:socks-out");
    EXPECT_EQ(child<QLabel>("portRuleText_1")->text(),
              "UDP:53 → " + engine::tr("network_acceleration_fix.rule_editor_page.outbound_proxy"));

    addRule("TCP", "8080", "block");
    EXPECT_EQ(titledTitle(), "Duplicate Rule");
    EXPECT_EQ(titledText(), "Rule for TCP:8080 already exists");
    EXPECT_EQ(child<QLineEdit>("portRulePort")->text(), "8080");
    addRule("UDP", "8080", "block");
    EXPECT_EQ(stored(), "TCP:8080:direct|UDP:53:socks-out|UDP:8080:block");

    screens::click(child(QStringLiteral("portRuleDelete_0")));
    EXPECT_EQ(stored(), "UDP:53:socks-out|UDP:8080:block");
}

TEST_F(TunRulesTest, PortsThatAreNotWholeNumbersInRangeAreRefused)
{
    openTab();
    addRule("TCP", "  ", "direct");
    EXPECT_EQ(titledText(), "Please enter a port number");
    for (const char *bad : {"0", "65536", "abc", "8.5", "-1", "+80"}) {
        engine::Messages::clearAll();
        addRule("TCP", bad, "direct");
        EXPECT_EQ(titledTitle(), "Error") << bad;
        EXPECT_EQ(titledText(), "Invalid port number (1-65535)") << bad;
    }
    EXPECT_EQ(stored(), "<absent>");
    addRule("TCP", " 443 ", "direct");
    addRule("UDP", "0080", "direct");
    EXPECT_EQ(stored(), "TCP:443:direct|UDP:80:direct");
}

TEST_F(TunRulesTest, MalformedStoredEntriesAreDroppedAtTheNextChange)
{
    AppSetting::setUserStringConfig(QStringLiteral("port_rules"), QStringLiteral("TCP:22:direct|nothing|UDP:1:2:3"));
    RuleEditorTunTab *tab = openTab();
    EXPECT_EQ(tab->portRules().size(), 1);
    addRule("UDP", "5353", "block");
    EXPECT_EQ(stored(), "TCP:22:direct|UDP:5353:block");
}

TEST_F(TunRulesTest, OutboundCardsShowDefaultsAndStoreChoices)
{
    openTab();
    for (const char *key : {"tun_tcpleft", "tun_udp443", "tun_udp853", "tun_udpleft"})
        EXPECT_EQ(child<QComboBox>(QStringLiteral("outbound_") + key)->currentData().toString(), "socks-out") << key;
    EXPECT_EQ(child<QComboBox>("outbound_tun_final")->currentData().toString(), "direct");

    auto *udp443 = child<QComboBox>("outbound_tun_udp443");
    udp443->setCurrentIndex(2);
    emit udp443->activated(2);
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_udp443", "?"), "block");
    EXPECT_TRUE(bottomMessage().endsWith(" -> block")) << bottomMessage().toStdString();
    EXPECT_TRUE(bottomMessage().startsWith(engine::tr("network_acceleration_fix.rule_editor_page.config_saved") + ": "));
}

TEST_F(TunRulesTest, OnAFullDiskPortRulesAndOutboundChoicesShowWhatIsStoredAndSaySo)
{
    openTab();
    const QString failed = engine::tr("network_acceleration.rule_editor_page.save_failed");
    testenv::FileSizeLimit limit(16);
    ASSERT_TRUE(limit.ok());
    addRule("TCP", "8080", "direct");
    EXPECT_EQ(bottomMessage(), failed);
    EXPECT_EQ(stored(), "<absent>");
    EXPECT_NE(child(QStringLiteral("noPortRules")), nullptr) << "no rule shown that is not stored";

    engine::Messages::clearAll();
    auto *udp443 = child<QComboBox>("outbound_tun_udp443");
    udp443->setCurrentIndex(2);
    emit udp443->activated(2);
    EXPECT_EQ(bottomMessage(), failed);
    EXPECT_FALSE(AppSetting::isConfigExist("tun_udp443"));
    EXPECT_EQ(child<QComboBox>("outbound_tun_udp443")->currentData().toString(), "socks-out");
}

TEST_F(TunRulesTest, AdvancedRulesFillANarrowWindowAndAreADialogOnAWideOne)
{
    openTab(799);
    screens::click(child(QStringLiteral("advancedRulesButton")));
    auto *page = screens::find<AdvancedRulesPage>(QStringLiteral("AdvancedRulesPage"));
    ASSERT_NE(page, nullptr);
    testenv::drainEvents();
    EXPECT_NE(page->size(), QSize(900, 750));
    QWidget *barrier = engine::Dialogs::barrierOf(page);
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(engine::Dialogs::isOpen(page)); // a tap outside does not close it
    engine::Dialogs::close(page);
    testenv::drainEvents();
    delete m_page.data();

    openTab(800);
    screens::click(child(QStringLiteral("advancedRulesButton")));
    testenv::waitUntil([&] { for (auto *p : screens::window()->findChildren<AdvancedRulesPage *>()) if (engine::Dialogs::isOpen(p)) return true; return false; }, 10000);
    page = nullptr;
    for (auto *p : screens::window()->findChildren<AdvancedRulesPage *>())
        if (engine::Dialogs::isOpen(p))
            page = p;
    ASSERT_NE(page, nullptr);
    // 900 by 750, kept inside the window's height.
    EXPECT_EQ(page->width(), 900);
    EXPECT_EQ(page->height(), std::min(750, screens::window()->height() - 32));
    QTest::mouseClick(engine::Dialogs::barrierOf(page), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(testenv::waitUntil([&] { return !engine::Dialogs::isOpen(page); }, 1000));
}

TEST_F(TunRulesTest, ANarrowWindowStacksTheGeneratorUnderAShorterList)
{
    openTab(500);
    testenv::drainEvents();
    auto *list = child(QStringLiteral("portRuleList"));
    auto *add = child(QStringLiteral("portRuleAdd"));
    EXPECT_EQ(list->height(), 120);
    EXPECT_GT(add->mapTo(m_page, QPoint()).y(), list->mapTo(m_page, QPoint()).y() + list->height());
    delete m_page.data();

    openTab(1000);
    testenv::drainEvents();
    list = child(QStringLiteral("portRuleList"));
    EXPECT_EQ(list->height(), 182);
    EXPECT_LT(child(QStringLiteral("portRuleAdd"))->mapTo(m_page, QPoint()).y(), list->mapTo(m_page, QPoint()).y() + list->height());
}

TEST_F(TunRulesTest, TheGeneratorAndOutboundFieldsHaveVisibleLabels)
{
    openTab();
    const QString outbound = engine::tr("network_acceleration_fix.rule_editor_page.outbound_rule");
    const struct {
        const char *field;
        QString label;
    } cases[] = {{"portRuleProtocol", "Protocol"}, {"portRulePort", "Port"}, {"portRuleOutbound", outbound},
                 {"outbound_tun_udp443", outbound}, {"outbound_tun_final", outbound}};
    for (const auto &c : cases) {
        QWidget *field = child(QString::fromLatin1(c.field));
        ASSERT_NE(field, nullptr) << c.field;
        auto *label = child<QLabel>(QString::fromLatin1(c.field) + "Label");
        ASSERT_NE(label, nullptr) << c.field;
        EXPECT_TRUE(label->isVisible()) << c.field;
        EXPECT_EQ(label->text(), c.label) << c.field;
        EXPECT_EQ(label->buddy(), field) << c.field;
        EXPECT_TRUE(field->toolTip().isEmpty()) << c.field;
    }
}

TEST_F(TunRulesTest, TheGeneratorLabelsFollowTheLanguage)
{
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    testenv::await(translations->changeLocale(QStringLiteral("zh_CN")));
    const auto back = qScopeGuard([translations] { testenv::await(translations->changeLocale(QStringLiteral("en_US"))); });
    openTab();
    for (const auto &[field, expected] : {std::pair{"portRuleProtocol", "\u534f\u8bae"}, std::pair{"portRulePort", "\u7aef\u53e3"}}) {
        auto *label = child<QLabel>(QString::fromLatin1(field) + "Label");
        ASSERT_NE(label, nullptr) << field;
        EXPECT_EQ(label->text(), QString::fromUtf8(expected)) << field;
    }
}
