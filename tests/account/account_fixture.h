#pragma once
// The account tests' world: the local account backend and an IP-echo service on
// loopback, and every outside address of the endpoint table pointed at a dead
// loopback port, so nothing leaves the machine.
#include "fakes/fake_lookup_services.h"
#include "fakes/local_backend.h"
#include "services/auth_service.h"
#include "support/test_env.h"
#include "utils/endpoints.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace accounttest {

inline const QString kEchoIp = QStringLiteral("203.0.113.10");
inline const QString kDeadUrl = QStringLiteral("http://127.0.0.1:1");

inline void setEndpoint(const QString &name, const QString &value)
{
    qputenv(("QUORVIX_ENDPOINT_" + name.toUpper()).toLatin1().constData(), value.toUtf8());
}

// Every URL of the table goes to a port where nothing listens.
inline void deadenOutsideAddresses()
{
    for (const QString &name : Endpoints::names()) {
        qunsetenv(("QUORVIX_ENDPOINT_" + name.toUpper()).toLatin1().constData());
        const QString value = Endpoints::get(name);
        if (value.startsWith(QLatin1String("http")))
            setEndpoint(name, name == QLatin1String("serverDomainProbeUrl") ? kDeadUrl + "/{domain}/images/cancel.png"
                                                                          : kDeadUrl);
    }
    setEndpoint(QStringLiteral("srvdomains"), QStringLiteral("dead-a.test;dead-b.test"));
}

// The text form of what fn throws, or "<nothing thrown>".
inline QString thrownText(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &error) {
        return failureTextForm(error);
    }
    return QStringLiteral("<nothing thrown>");
}

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        echo = std::make_unique<fakes::FakeIpEchoService>(fakes::FakeIpEchoService::Format::JsonIp, kEchoIp);
        ASSERT_TRUE(echo->listen());
        deadenOutsideAddresses();
        setEndpoint(QStringLiteral("supabaseUrl"), backend.baseUrl());
        setEndpoint(QStringLiteral("authApiBaseUrlList"), backend.baseUrl());
        setEndpoint(QStringLiteral("getipurlsimple"), echo->serviceUrl());
        setEndpoint(QStringLiteral("emailVerifyUrl"), QStringLiteral("http://127.0.0.1:1/verify"));
    }

    static AuthService &auth() { return AuthService::instance(); }
    static void initAuth() { testenv::await(AuthService::instance().initialize()); }

    // A user of the backend, signed in through the service.
    QString signedInUser(const QString &email = QStringLiteral("user@example.test"),
                         const QString &password = QStringLiteral("secret-1"))
    {
        const QString id = backend.addUser(email, password);
        initAuth();
        testenv::await(auth().signInWithPassword(email, password));
        return id;
    }

    fakes::LocalBackend backend;
    std::unique_ptr<fakes::FakeIpEchoService> echo;
};

} // namespace accounttest
