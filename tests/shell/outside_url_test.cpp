// The gate for outside addresses: only http and https with a host open.
#include "engine/url_launcher.h"
#include "utils/outside_url.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

class OutsideUrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine::UrlLauncher::setLaunchHook([this](const QUrl &url, engine::LaunchMode mode) {
            launched.append(url);
            EXPECT_EQ(mode, engine::LaunchMode::externalBrowser);
            return desktopOpens;
        });
    }
    void TearDown() override { engine::UrlLauncher::setLaunchHook({}); }
    QList<QUrl> launched;
    bool desktopOpens = true;
};

TEST_F(OutsideUrlTest, OnlyWebAddressesOpen)
{
    const struct {
        const char *address;
        bool allowed;
    } cases[] = {
        {"https://example.test/page?q=1", true},
        {"HTTP://example.test", true},
        {"  https://example.test/a  ", true},
        {"file:///etc/passwd", false},
        {"FILE:///home/user/.ssh/id_rsa", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.test", false},
        {"smb://host/share", false},
        {"x-scheme-handler://run", false},
        {"/usr/bin/xterm", false},
        {"https:///no-host", false},
        {"example.test", false},
        {"", false},
    };
    for (const auto &c : cases) {
        launched.clear();
        const OutsideUrl::Result result = OutsideUrl::open(QString::fromUtf8(c.address));
        EXPECT_EQ(result, c.allowed ? OutsideUrl::Result::opened : OutsideUrl::Result::refused) << c.address;
        EXPECT_EQ(launched.size(), c.allowed ? 1 : 0) << c.address;
        EXPECT_EQ(OutsideUrl::isAllowed(QUrl(QString::fromUtf8(c.address).trimmed())), c.allowed) << c.address;
    }
}

TEST_F(OutsideUrlTest, ADesktopThatCannotOpenIsAFailureNotARefusal)
{
    desktopOpens = false;
    EXPECT_EQ(OutsideUrl::open("https://example.test/"), OutsideUrl::Result::failed);
    EXPECT_EQ(launched.size(), 1);
}

} // namespace
