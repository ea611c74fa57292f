// quorvix-local-backend: the local account backend as a program, so that a local
// run of Quorvix can sign up and sign in without the hosted backend. It listens
// on loopback only and prints one line per call (never a password or a token),
// naming the starting account a procedure was called for.
#include "fakes/local_backend.h"
#include "fakes/local_services.h"

#include "engine/outside_json.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QNetworkProxy>
#include <cstdio>

namespace {

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

int fail(const QString &why)
{
    std::fprintf(stderr, "quorvix-local-backend: %s\n", why.toLocal8Bit().constData());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvix-local-backend"));
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local account backend for Quorvix on loopback."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Loopback address to listen on (127.0.0.1 or ::1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("54321"));
    const QCommandLineOption lifetimeOption(QStringLiteral("token-lifetime"),
                                            QStringLiteral("Seconds an access token is valid."),
                                            QStringLiteral("seconds"), QStringLiteral("3600"));
    const QCommandLineOption confirmOption(QStringLiteral("confirm-email"),
                                           QStringLiteral("New accounts must confirm their address before signing in."));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("An account to start with (repeatable)."),
                                        QStringLiteral("email:password"));
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("A remote configuration document to serve at /kestro/cfgmac.json; "
                                                         "@BACKEND_PORT@ in it stands for the port listened on."),
                                          QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("anon-key"),
                                       QStringLiteral("The anonymous key requests must carry (default: the app's)."),
                                       QStringLiteral("key"));
    const QCommandLineOption servicesOption(QStringLiteral("services"),
                                            QStringLiteral("Also answer as the other outside services the app calls "
                                                           "(exit address, geo-IP, DNS over HTTPS, location lists, help, "
                                                           "downloads, speed test, web site)."));
    const QCommandLineOption endpointsOption(QStringLiteral("endpoints-file"),
                                             QStringLiteral("Writes the app's endpoint table for this backend (and, with "
                                                            "--services, the other services) to this file once listening."),
                                             QStringLiteral("file"));
    const QCommandLineOption stateOption(QStringLiteral("state"),
                                         QStringLiteral("Keeps users and open sessions in this file (mode 0600) and starts "
                                                        "with the ones in it, so a later run keeps the sessions of this one."),
                                         QStringLiteral("file"));
    parser.addOptions({hostOption, portOption, lifetimeOption, confirmOption, userOption, configOption, keyOption, servicesOption,
                       endpointsOption, stateOption});
    parser.process(app);

    const QHostAddress host(parser.value(hostOption));
    if (!host.isLoopback())
        return fail(QStringLiteral("--host must be a loopback address"));
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    const int lifetime = parser.value(lifetimeOption).toInt(&ok);
    if (!ok || lifetime <= 0)
        return fail(QStringLiteral("--token-lifetime must be a positive number of seconds"));

    fakes::LocalBackend backend;
    backend.setAccessTokenLifetime(lifetime);
    backend.setRequireEmailConfirmation(parser.isSet(confirmOption));
    if (parser.isSet(keyOption))
        backend.setAnonKey(parser.value(keyOption));
    if (parser.isSet(stateOption) && !backend.setStateFile(parser.value(stateOption)))
        return fail(QStringLiteral("cannot read ") + parser.value(stateOption));
    QHash<QString, QString> emailById;
    for (const QString &entry : parser.values(userOption)) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            return fail(QStringLiteral("--user takes email:password"));
        // An account the state file already holds is kept as it is (its password
        // may have been changed in an earlier run).
        emailById.insert(backend.ensureUser(entry.left(colon), entry.mid(colon + 1)), entry.left(colon));
    }
    QByteArray document;
    if (parser.isSet(configOption)) {
        QFile file(parser.value(configOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read ") + file.fileName());
        document = file.readAll();
        QJsonParseError error;
        engine::parseOutsideJsonDocument(document, &error);
        if (error.error != QJsonParseError::NoError)
            return fail(file.fileName() + QStringLiteral(": ") + error.errorString());
    }
    if (parser.isSet(servicesOption))
        backend.setOtherRoutes(&fakes::LocalServices::respond);
    if (!backend.listen(quint16(port), host))
        return fail(QStringLiteral("cannot listen on port %1").arg(port));
    if (parser.isSet(endpointsOption)) {
        QJsonObject table;
        for (const auto &[name, address] : fakes::LocalServices::endpoints(backend.baseUrl()))
            if (parser.isSet(servicesOption) || address == backend.baseUrl())
                table.insert(name, address);
        QSaveFile file(parser.value(endpointsOption));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(table).toJson()) < 0 || !file.commit())
            return fail(QStringLiteral("cannot write ") + file.fileName());
    }
    // A catalogue may name this backend's own port as a server's: connects to it
    // succeed, so the server list's latency test shows real figures.
    if (!document.isEmpty())
        backend.setConfigDocument(document.replace("@BACKEND_PORT@", QByteArray::number(backend.port())));

    // A procedure called for one of the starting accounts names it, so a script
    // can tell a signed-in app from a signed-out one.
    QObject::connect(&backend, &fakes::LocalBackend::called, &backend, [&backend, &emailById](const QString &) {
        const fakes::LocalBackend::Call call = backend.calls().constLast();
        QString line = QStringLiteral("%1 %2 -> %3").arg(call.method, call.path).arg(call.status);
        const QString email = emailById.value(call.params.value(QStringLiteral("p_user_id")).toString());
        if (!email.isEmpty())
            line += QStringLiteral(" (") + email + QLatin1Char(')');
        print(line);
    });
    print(QStringLiteral("quorvix-local-backend listening on ") + backend.baseUrl());
    return app.exec();
}
