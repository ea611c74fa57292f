// The app's calls, through the app's own wrappers, against the tests' fake host
// and against the real plug-in (with the kestro stand-in as a real child): each
// method the app sends is answered on both ends, with the argument keys of the
// shared contract, and the fake never answers a kind or a key the real host
// does not, so a test scripted on the fake stays true of the real host.
#include "contract/proxy_channel.h"
#include "engine/binary_messenger.h"
#include "engine/preferences.h"
#include "engine/standard_codec.h"
#include "host/legacy/host_app_setting.h"
#include "host/legacy/user_core_manager.h"
#include "services/proxy_service.h"
#include "support/fake_host.h"
#include "tests/core_e2e/real_host_test.h"
#include "utils/appsetting.h"
#include "utils/host_channel.h"
#include "utils/server_core_account.h"
#include "utils/server_core_manage.h"

#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <gtest/gtest.h>

#include <functional>
#include <set>

using testenv::await;

namespace {

namespace method = proxychannel::method;
namespace key = proxychannel::key;

struct Seen {
    QVariant arguments;
    QByteArray reply;
};

// Sits on the channel in front of one host's handler and keeps each call with
// the bytes it was answered with; gives the channel back to that handler when it goes.
class Tap {
public:
    explicit Tap(engine::MethodCallHandler host) : m_host(std::move(host))
    {
        engine::BinaryMessenger::instance().setMessageHandler(QString::fromLatin1(proxychannel::kChannel),
                                                              [this](const QByteArray &message, engine::BinaryMessenger::Reply reply) {
                                                                  const engine::MethodCall call = engine::StandardCodec::decodeMethodCall(message);
                                                                  m_host(call, engine::MethodResult([this, call, reply](const QByteArray &bytes) {
                                                                      {
                                                                          QMutexLocker lock(&m_mutex);
                                                                          m_seen.insert(call.method, {call.arguments, bytes});
                                                                      }
                                                                      reply(bytes);
                                                                  }));
                                                              });
    }
    ~Tap()
    {
        engine::MethodChannel(QString::fromLatin1(proxychannel::kChannel)).setMethodCallHandler(m_host);
        engine::BinaryMessenger::instance().runOnPlatformThreadBlocking([] {});
    }
    QHash<QString, Seen> seen() const
    {
        QMutexLocker lock(&m_mutex);
        return m_seen;
    }

private:
    engine::MethodCallHandler m_host;
    mutable QMutex m_mutex;
    QHash<QString, Seen> m_seen;
};

// The codec's kinds; both integer widths are one kind, as the host may send either.
QString kindOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return QStringLiteral("null");
    case QMetaType::Bool: return QStringLiteral("boolean");
    case QMetaType::Int:
    case QMetaType::LongLong: return QStringLiteral("integer");
    case QMetaType::Double: return QStringLiteral("real");
    case QMetaType::QString: return QStringLiteral("text");
    case QMetaType::QVariantList: return QStringLiteral("list");
    case QMetaType::QVariantMap: return QStringLiteral("map");
    default: return QString::fromLatin1(v.typeName());
    }
}

QString printed(const QVariant &v) { return QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{v}).toJson(QJsonDocument::Compact)); }

std::set<QString> keysOf(const QVariant &arguments)
{
    const QStringList keys = arguments.toMap().keys();
    return {keys.begin(), keys.end()};
}

// The fake's answer has the real answer's kind, and each of its keys is one
// the real answer has, holding the same kind.
::testing::AssertionResult fakeFitsReal(const engine::ReplyEnvelope &fake, const engine::ReplyEnvelope &real)
{
    using Kind = engine::ReplyEnvelope::Kind;
    if (fake.kind != Kind::Success || real.kind != Kind::Success)
        return ::testing::AssertionFailure() << "not answered by " << (fake.kind != Kind::Success ? "the fake" : "the real host");
    if (kindOf(fake.value) != kindOf(real.value))
        return ::testing::AssertionFailure() << "fake " << printed(fake.value).toStdString() << ", real " << printed(real.value).toStdString();
    const QVariantMap fakeMap = fake.value.toMap();
    const QVariantMap realMap = real.value.toMap();
    for (auto it = fakeMap.begin(); it != fakeMap.end(); ++it) {
        if (!realMap.contains(it.key()) || kindOf(realMap.value(it.key())) != kindOf(it.value()))
            return ::testing::AssertionFailure() << "fake key " << it.key().toStdString() << " in " << printed(fake.value).toStdString()
                                                 << ", real " << printed(real.value).toStdString();
    }
    return ::testing::AssertionSuccess();
}

// Starts from empty preferences and no legacy record, and leaves none.
class ChannelContract : public e2e::RealHostTest {
protected:
    void SetUp() override
    {
        engine::Preferences::instance().clear();
        QFile::remove(host::AppSetting::defaultsFilePath());
        RealHostTest::SetUp();
    }
    void TearDown() override
    {
        RealHostTest::TearDown();
        QFile::remove(host::AppSetting::defaultsFilePath());
        engine::Preferences::instance().clear();
    }
};

struct AppCall {
    const char *method;
    std::function<void()> send;
    // The contract's keys the app sends; startProxy's record carries the server's own keys as well.
    std::set<QString> keys;
    bool argumentsNull = false;
};

QString k(const char *name) { return QString::fromLatin1(name); }

std::vector<AppCall> appCalls()
{
    auto &ps = ProxyService::instance();
    const QString cipher = testenv::sm4EncryptText(QStringLiteral("plain"), QStringLiteral("password"));
    return {
        {method::startProxy, [&ps] { await(ps.startProxy(await(ServerCoreManager::getCurrentServer()))); },
         {k(key::appConfigPath), k(key::usepac), k(key::pacFilePath), k(key::macID), k(key::sessionToken), k(key::proxyMode),
          k(key::tunProxyTwoProcess), k(key::validPort), k(key::canBackRunning), k(key::httpPort), k(key::socksPort)}},
        {method::getProxyStats, [&ps] { await(ps.getProxyStats()); }, {k(key::httpPort), k(key::socksPort)}},
        {method::getNetworkStats, [&ps] { await(ps.getNetworkStats()); }, {k(key::httpPort), k(key::socksPort)}},
        {method::checkResetProxyConfig, [&ps] { await(ps.checkResetProxyConfig()); }, {}},
        {method::getDNSList, [&ps] { await(ps.getDNSList()); }, {}, true},
        {method::sm4Encrypt, [&ps] { await(ps.sm4Encrypt(QStringLiteral("plain"), QStringLiteral("password"))); }, {k(key::plainText), k(key::password)}},
        {method::sm4Decrypt, [&ps, cipher] { await(ps.sm4Decrypt(cipher, QStringLiteral("password"))); }, {k(key::cipherHex), k(key::password)}},
        {method::getOldUserStatus, [&ps] { await(ps.oldUserCheckAndUpdate(k(method::getOldUserStatus))); }, {}, true},
        {method::updateOldUser, [&ps] { await(ps.oldUserCheckAndUpdate(k(method::updateOldUser))); }, {}, true},
        // The tray's dock calls go through the same door.
        {method::hideDockIcon, [] { await(HostChannel::call(k(method::hideDockIcon))); }, {}, true},
        {method::showDockIcon, [] { await(HostChannel::call(k(method::showDockIcon))); }, {}, true},
        {method::stopProxy, [&ps] { await(ps.stopProxy()); }, {k(key::httpPort), k(key::socksPort), k(key::proxyMode)}},
    };
}

QHash<QString, Seen> runAll(engine::MethodCallHandler host)
{
    Tap tap(std::move(host));
    // A legacy record, so that the real host answers it rather than nothing.
    UserCoreManager::writeRecord(3, QStringLiteral("tok-1"), 99, QStringLiteral("someone@example.org"));
    for (const AppCall &call : appCalls())
        call.send();
    return tap.seen();
}

} // namespace

TEST_F(ChannelContract, TheFakeHostAndTheRealPluginAnswerTheAppsCallsAlike)
{
    QHash<QString, Seen> fakeSeen;
    {
        testenv::FakeHost fake;
        fakeSeen = runAll([&fake](const engine::MethodCall &call, const engine::MethodResult &result) { fake.handle(call, result); });
    }
    const QHash<QString, Seen> realSeen = runAll([](const engine::MethodCall &call, const engine::MethodResult &result) {
        ZintraProxyPlugin::instance()->handleMethodCall(call, result);
    });

    for (const AppCall &call : appCalls()) {
        SCOPED_TRACE(call.method);
        const QString name = k(call.method);
        ASSERT_TRUE(fakeSeen.contains(name));
        ASSERT_TRUE(realSeen.contains(name));
        const Seen &fake = fakeSeen[name];
        const Seen &real = realSeen[name];
        EXPECT_EQ(keysOf(fake.arguments), keysOf(real.arguments));
        if (call.argumentsNull) {
            EXPECT_TRUE(real.arguments.isNull()) << printed(real.arguments).toStdString();
        } else {
            EXPECT_EQ(real.arguments.typeId(), QMetaType::QVariantMap);
            const std::set<QString> sent = keysOf(real.arguments);
            if (name == QLatin1String(method::startProxy))
                EXPECT_TRUE(std::includes(sent.begin(), sent.end(), call.keys.begin(), call.keys.end()));
            else
                EXPECT_EQ(sent, call.keys);
        }
        EXPECT_TRUE(fakeFitsReal(engine::StandardCodec::decodeEnvelope(fake.reply), engine::StandardCodec::decodeEnvelope(real.reply)));
    }
}
