// Requests to the local account backend (quorvix-local-backend), as bytes on
// its connection, with a signed-in demo account. "@KEY@", "@TOKEN@" and
// "@REFRESH@" in the input stand for the anonymous key and the session's
// tokens. Every answer has a real status and, when it says JSON, is JSON; an
// API route without the key is refused; the routes of a signed-in user answer
// only to the session's own token.
#include "fakes/local_backend.h"
#include "fuzz_support.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct Session {
    QByteArray access, refresh;
};

Session signIn(fakes::LocalBackend &backend)
{
    engine::HttpRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/auth/v1/token");
    request.query = {{QStringLiteral("grant_type"), QStringLiteral("password")}};
    request.headers.add("apikey", backend.anonKey().toUtf8());
    request.body = R"({"email":"demo@quorvix.test","password":"secret-1"})";
    const engine::HttpResponse response = backend.respond(request);
    check(response.status == 200);
    const QJsonObject session = QJsonDocument::fromJson(response.body).object();
    return {session.value(QStringLiteral("access_token")).toString().toUtf8(),
            session.value(QStringLiteral("refresh_token")).toString().toUtf8()};
}

void checkAnswer(const engine::HttpRequest &request, const engine::HttpResponse &response, bool tokenGiven,
                 const QByteArray &anonKey)
{
    check(response.status >= 100 && response.status <= 599);
    if (response.headers.value("Content-Type").startsWith("application/json"))
        check(nlohmann::json::accept(response.body.begin(), response.body.end()));
    const bool api = request.path.startsWith(QLatin1String("/auth/v1/")) || request.path.startsWith(QLatin1String("/rest/v1/"));
    if (api && request.header("apikey") != anonKey)
        check(response.status == 401);
    const bool ownRoute = request.path == QLatin1String("/auth/v1/user") || request.path == QLatin1String("/auth/v1/logout");
    if (ownRoute && !tokenGiven)
        check(response.status >= 400);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    quietQtMessages();
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fakes::LocalBackend backend;
    backend.addUser(QStringLiteral("demo@quorvix.test"), QStringLiteral("secret-1"));
    const Session session = signIn(backend);
    const QByteArray anonKey = backend.anonKey().toUtf8();

    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool tokenGiven = bytes.contains("@TOKEN@");
    bytes.replace("@KEY@", anonKey).replace("@TOKEN@", session.access).replace("@REFRESH@", session.refresh);

    engine::HttpRequestLimits limits;
    limits.maxBodySize = 16384;
    engine::HttpRequestParser parser(limits);
    parser.feed(bytes);
    for (int round = 0; round < 8 && parser.next() == engine::HttpParseOutcome::Complete; ++round) {
        const engine::HttpRequest request = parser.takeRequest();
        checkAnswer(request, backend.respond(request), tokenGiven, anonKey);
    }
    return 0;
}
