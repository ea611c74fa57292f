#pragma once
// Shared set-up of the core's tests: empty preferences and data folder, nobody
// signed in, a fake host on the channel, and helpers to read enciphered files.
#include "support/fake_host.h"
#include "support/test_env.h"

#include "engine/preferences.h"
#include "services/proxy_service.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/server_core_account.h"
#include "utils/server_core_manage.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os) { *os << l.join(QStringLiteral(" | ")).toStdString(); }

namespace coretest {

using ojson = nlohmann::ordered_json;
using FakeHost = testenv::FakeHost;
using Answer = testenv::FakeHost::Answer;
using testenv::await;
using testenv::sm4DecryptText;
using testenv::sm4EncryptText;

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine::Preferences::instance().clear();
        CoreAccount::overrideForTests(CoreAccount::State{true, false, {}});
        QDir(dataDir()).removeRecursively();
        QDir().mkpath(dataDir());
        host = makeHost();
        // Every test starts with the proxy believed stopped.
        host->answer(QStringLiteral("stopProxy"), Answer::of(true));
        await(ProxyService::instance().stopProxy());
        host.reset();
        host = makeHost();
        // No test resolves names over the network.
        AppSetting::setUserBoolConfig(QStringLiteral("dns_remote_first"), false);
    }
    void TearDown() override
    {
        host.reset();
        CoreAccount::overrideForTests(CoreAccount::State{true, false, {}});
    }

    // The core's tests script every method they expect; any other is not implemented.
    static std::unique_ptr<FakeHost> makeHost()
    {
        auto fake = std::make_unique<FakeHost>();
        fake->answerUnscripted(Answer::notImplemented());
        return fake;
    }

    static QString dataDir() { return CommonUtil::getMydataDirectory(); }
    static QString path(const QString &name) { return dataDir() + QLatin1Char('/') + name; }

    static QString readText(const QString &file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("<missing>");
        return QString::fromUtf8(f.readAll());
    }
    static bool writeText(const QString &file, const QString &text)
    {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
    }

    // The file deciphered with the host's SM4 rules and parsed (discarded when either fails).
    static ojson readEnciphered(const QString &file, const QString &password = CommonUtil::getDeviceId())
    {
        const auto plain = sm4DecryptText(readText(file), password);
        if (!plain)
            return ojson(ojson::value_t::discarded);
        return ojson::parse(plain->toStdString(), nullptr, false);
    }

    // The user number, through the signed-out path.
    static void setUserNumber(qint64 u) { AppSetting::setUserIntConfig(QStringLiteral("kuserinittime"), u); }

    // The proxy believed running, as after a successful status probe.
    void markRunning()
    {
        host->answer(QStringLiteral("getProxyStats"), Answer::of(QVariantMap{{QStringLiteral("success"), true}}));
        await(ProxyService::instance().getProxyStats());
        ASSERT_TRUE(ProxyService::instance().isRunning());
    }

    std::unique_ptr<FakeHost> host;
};

} // namespace coretest
