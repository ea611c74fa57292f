// The proxy status dialog shows what the geo-IP service answered as it came:
// markup in a place name is text, not formatting or a link.
#include "screens_support.h"

#include "engine/dialogs.h"
#include "screens/network_acceleration/subpages/proxy_status_page.h"

TEST(ProxyStatusPage, OutsideValuesAreShownAsPlainText)
{
    screens::setUpApp();
    screens::window();
    AppSetting::setUserBoolConfig("enableSharing", true);
    AppSetting::setUserStringConfig("shareHost", "192.168.1.5");
    const QString place = QStringLiteral("203.0.113.20 \n<a href=\"http://example.test\">Frankfurt</a> &amp; <b>Hesse</b>");
    auto *dialog = new ProxyStatusPage(place, true);
    engine::Dialogs::show(dialog);
    for (const char *name : {"value_http_local", "value_http_shared", "value_socks5", "value_ip_location", "terminalCommand"}) {
        auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(dialog->findChild<QLabel *>("value_ip_location")->text(), place);
    engine::Dialogs::close(dialog);
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
}
