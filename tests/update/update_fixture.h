#pragma once
// Shared set-up of the update tests: the en_US texts, a window, an exit hook
// that records instead of ending the process, a launcher hook that records the
// addresses handed to the desktop, and a loopback download service.
#include "controllers/translation_controller.h"
#include "dialogs/update_dialog.h"
#include "engine/app_host.h"
#include "engine/device_info.h"
#include "engine/dialogs.h"
#include "engine/registry.h"
#include "engine/url_launcher.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_ca.h"
#include "utils/certificate_helper.h"
#include "services/update_service.h"
#include "support/test_env.h"
#include "support/ui.h"
#include "utils/appsetting.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QNetworkProxy>
#include <gtest/gtest.h>

namespace updatetest {

inline QMainWindow *window()
{
    QMainWindow *w = engine::AppHost::instance().window();
    if (!w->centralWidget())
        engine::AppHost::instance().runApp(new QWidget);
    w = engine::AppHost::instance().window();
    w->resize(1000, 760);
    w->show();
    return w;
}


inline QString labelText(const QString &name)
{
    auto *label = ui::visible<QLabel>(name);
    return label ? label->text() : QString();
}

// The shown alert card is the install-ready one, or the error one.
inline QString titleIcon()
{
    auto *icon = ui::visible<QLabel>(QStringLiteral("simpleDialogTitleIcon"));
    return icon ? icon->property("iconName").toString() : QString();
}
inline bool installReadyShown()
{
    return titleIcon() == QLatin1String("check-circle")
        && labelText(QStringLiteral("simpleDialogTitle")) == engine::tr(QStringLiteral("update_service.install_ready"));
}
inline bool errorShown() { return titleIcon() == QLatin1String("close-circle"); }

inline bool click(const QString &name)
{
    auto *button = ui::visible<QAbstractButton>(name);
    if (!button || !button->isVisible())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// The test CA of this process, trusted by each test while it runs: installers are
// only fetched over https.
inline fakes::TestCa &testCa()
{
    static fakes::TestCa ca(QStringLiteral("Quorvix Update Test CA"));
    return ca;
}

inline const fakes::IssuedCertificate &serverCertificate()
{
    static const fakes::IssuedCertificate leaf = testCa().issueServerCertificate();
    return leaf;
}

// A TLS server that answers every connection with fixed raw bytes and closes, for
// replies engine::HttpServer never sends (no length, a short body).
class RawHttpServer : public QSslServer {
public:
    explicit RawHttpServer(QByteArray reply) : m_reply(std::move(reply))
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(serverCertificate().certificate);
        tls.setPrivateKey(serverCertificate().key);
        setSslConfiguration(tls);
        setProxy(QNetworkProxy::NoProxy);
        listen(QHostAddress::LocalHost, 0);
        // Pending connections are those whose handshake is done.
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto answer = [this, socket] {
                    socket->readAll();
                    socket->write(m_reply);
                    socket->disconnectFromHost();
                };
                connect(socket, &QTcpSocket::readyRead, socket, answer);
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                if (socket->bytesAvailable() > 0)
                    answer();
            }
        });
    }
    QString url(const QString &path) const { return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path); }

private:
    QByteArray m_reply;
};

class UpdateTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!engine::find<TranslationController>()) {
            auto translations = std::make_unique<TranslationController>();
            testenv::await(translations->initTranslations());
            engine::Registry::instance().put(std::move(translations));
        }
        // What an earlier test stored or downloaded must not decide this one.
        for (const char *key : {"lastVersion", "lastVersionSha256", "lastVersionDesc", "defaultConfigBaseUrl"})
            AppSetting::removeUserConfig(QString::fromLatin1(key));
        if (QFileInfo(UpdateService::downloadFolder()).isSymLink())
            QFile::remove(UpdateService::downloadFolder());
        else
            QDir(UpdateService::downloadFolder()).removeRecursively();
        engine::PackageInfo::setVersionOverride(QStringLiteral("2.1.0"));
        UpdateService::setExitHook([this](int code) { exitCodes.append(code); });
        UpdateService::setPrompts(updatePrompts());
        engine::UrlLauncher::setLaunchHook([this](const QUrl &url, engine::LaunchMode mode) {
            launched.append(url);
            modes.append(mode);
            return launchAnswer;
        });
        savedTls = QSslConfiguration::defaultConfiguration();
        ASSERT_TRUE(CertificateHelper::_addTrustedCertificates(testCa().certificatePem(), nullptr));
        downloads.setTls(serverCertificate().certificate, serverCertificate().key);
        ASSERT_TRUE(downloads.listen());
        downloads.setHandler([this](const fakes::FakeRequest &request) {
            if (request.path == QLatin1String("/download/") + installerName())
                return fakes::FakeResponse{200, "application/octet-stream", installer, {}};
            return fakes::FakeResponse::text("not found", 404);
        });
        AppSetting::setUserStringConfig(QStringLiteral("downBaseUrl"), downloads.baseUrl());
        window();
    }

    void TearDown() override
    {
        UpdateService::setExitHook({});
        UpdateService::setPrompts({});
        engine::UrlLauncher::setLaunchHook({});
        engine::PackageInfo::setVersionOverride(std::nullopt);
        QSslConfiguration::setDefaultConfiguration(savedTls);
    }

    static QString installerName()
    {
        const QString url = UpdateService::_buildDownloadUrl(QStringLiteral("http://h/"));
        return url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    }

    UpdateService service;
    fakes::FakeHttpServer downloads;
    QByteArray installer = QByteArray(200000, 'q');
    QList<int> exitCodes;
    QList<QUrl> launched;
    QList<engine::LaunchMode> modes;
    bool launchAnswer = true;
    QSslConfiguration savedTls;
};

} // namespace updatetest
