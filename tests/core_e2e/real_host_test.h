#pragma once
// The app against the real host plug-in in this process: the kestro stand-in's
// state in the test's own system root, free loopback ports for the proxy, and
// the proxy stopped again after each test.
#include "tests/host/host_channel.h"

#include "services/proxy_service.h"
#include "utils/appsetting.h"
#include "utils/server_core_account.h"

#include <gtest/gtest.h>

namespace e2e {

class RealHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosttest::registerPlugin();
        hosttest::useStandInProxyState();
        CoreAccount::overrideForTests(CoreAccount::State{true, false, {}});
        socksPort = hosttest::freePort();
        httpPort = hosttest::freePort();
        while (httpPort == socksPort)
            httpPort = hosttest::freePort();
        AppSetting::setUserIntConfig("socksPort", socksPort);
        AppSetting::setUserIntConfig("httpPort", httpPort);
        AppSetting::setUserIntConfig("valid_port", hosttest::freePort());
        // The host name stays a name: nothing here resolves over the network.
        AppSetting::setUserBoolConfig("dns_remote_first", false);
    }
    void TearDown() override
    {
        testenv::await(ProxyService::instance().stopProxy());
        CoreAccount::overrideForTests(std::nullopt);
    }
    int socksPort = 0;
    int httpPort = 0;
};

} // namespace e2e
