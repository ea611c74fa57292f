// The diagnostic run against loopback servers: numeric order, the three-success
// rule, the selected server, the helper tool file and the account backend.
#include "toolbox_support.h"

#include "engine/dialogs.h"
#include "engine/translations.h"
#include "fakes/fake_lookup_services.h"
#include "screens/network_acceleration/subpages/tools/diagnostic_dialog.h"
#include "utils/appsetting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>

using toolbox::closedPort;

namespace {

QString d(const char *key) { return engine::tr(QStringLiteral("network_acceleration.diagnostic.") + QString::fromLatin1(key)); }

QString row(const QString &id, const QString &name, int port)
{
    return QStringLiteral("%1,127.0.0.1,1,%2,%2,0,1,1,4,0,0,%3").arg(id, name).arg(port);
}

} // namespace

TEST(DiagnosticDialog, FullRunReportsEachStepAndLogsOnce)
{
    fakes::LocalBackend backend;
    ASSERT_TRUE(backend.listen());
    fakes::FakeGeoIpService geo(fakes::FakeGeoIpService::Format::Generic);
    ASSERT_TRUE(geo.listen());
    QTcpServer open1, open2, open3;
    ASSERT_TRUE(open1.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(open2.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(open3.listen(QHostAddress::LocalHost));
    // Numeric order: x (as 0) fails, then 2, 9 and 10 answer; with no fifth server the step fails.
    const QString table = QStringList{row("10", "S10", open3.serverPort()), row("9", "S9", open2.serverPort()),
                                      row("x", "SX", closedPort()), row("2", "S2", open1.serverPort())}
                              .join(';');
    AppSetting::setUserStringConfig("zorvsrvlists", table);
    AppSetting::setUserStringConfig("zorvserver", "9");
    AppSetting::setUserStringConfig("getipurldefault", geo.serviceUrl());
    const QString tool = DiagnosticDialog::helperToolPath();
    QDir().mkpath(QFileInfo(tool).path());
    QFile file(tool);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    screens::setUpApp(backend.baseUrl());
    screens::window();

    auto *dialog = new DiagnosticDialog;
    engine::Dialogs::show(dialog);
    screens::click(dialog->findChild<QPushButton *>("diagnosticStart"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->isComplete; }, 40000));

    EXPECT_TRUE(dialog->networkOk);
    EXPECT_EQ(dialog->networkDetails, d("network_connected").replace("{ip}", "203.0.113.20"));
    EXPECT_FALSE(dialog->serviceOk);
    const QStringList lines = dialog->serviceDetails.split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], d("server_connection_failed").replace("{name}", "SX"));
    EXPECT_TRUE(lines[1].startsWith(d("server_connected").section("{name}", 0, 0) + "S2"));
    EXPECT_TRUE(lines[3].startsWith(d("server_connected").section("{name}", 0, 0) + "S10"));
    EXPECT_TRUE(dialog->currentServerOk);
    EXPECT_TRUE(dialog->currentServerDetails.startsWith(d("current_server").replace("{name}", "S9")));
    EXPECT_TRUE(dialog->systemPermissionOk);
    EXPECT_EQ(dialog->systemPermissionDetails, d("system_permission_granted"));
    EXPECT_EQ(toolbox::textOf(dialog, "diagnosticSummary"), d("problems_detected"));
    EXPECT_TRUE(dialog->findChild<QWidget *>("diagnosticRestart")->isVisible());
    EXPECT_TRUE(toolbox::waitForEvent(backend, "diagnosis"));
}

TEST(DiagnosticDialog, MissingServersToolAndBackendAreReported)
{
    AppSetting::setUserStringConfig("zorvsrvlists", "");
    AppSetting::setUserStringConfig("zorvserver", "12345");
    screens::setUpApp();
    screens::window();
    auto *dialog = new DiagnosticDialog;
    engine::Dialogs::show(dialog);
    screens::click(dialog->findChild<QPushButton *>("diagnosticStart"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->isComplete; }, 60000));
    EXPECT_FALSE(dialog->networkOk);
    // An empty table is one row that cannot be read: the list fails, with its reason.
    EXPECT_TRUE(dialog->serviceDetails.startsWith(d("service_error").section("{error}", 0, 0) + "Standard server row 1 of 1"))
        << dialog->serviceDetails.toStdString();
    EXPECT_FALSE(dialog->currentServerOk);
    EXPECT_EQ(dialog->systemPermissionDetails, d("system_permission_denied"));
    EXPECT_FALSE(dialog->backendOk);
    EXPECT_TRUE(dialog->backendDetails.startsWith(d("member_system_unavailable").section("{status}", 0, 0) + "Unknown"))
        << dialog->backendDetails.toStdString();
}

TEST(DiagnosticDialog, ClosingMidRunStopsTheLaterSteps)
{
    fakes::LocalBackend backend;
    ASSERT_TRUE(backend.listen());
    AppSetting::setUserStringConfig("zorvsrvlists", row("1", "S1", closedPort()));
    screens::setUpApp(backend.baseUrl());
    screens::window();
    QPointer<DiagnosticDialog> dialog = new DiagnosticDialog;
    engine::Dialogs::show(dialog);
    screens::click(dialog->findChild<QPushButton *>("diagnosticStart"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->currentStep == 1; }, 10000));
    screens::click(dialog->findChild<QWidget *>("diagnosticClose"));
    ASSERT_TRUE(testenv::waitUntil([&] { return !engine::Dialogs::isOpen(dialog); }, 3000));
    testenv::spin(7000);   // a fixed quiet window, past the diagnosis's own steps
    EXPECT_FALSE(toolbox::eventNames(backend).contains("diagnosis"));
    EXPECT_TRUE(backend.calls("check_user_status").isEmpty());
}

TEST(DiagnosticDialog, TcpTestTimesALoopbackConnectAndFailsAClosedPort)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    EXPECT_GE(testenv::await(DiagnosticDialog::_testTcpConnection("127.0.0.1", server.serverPort())), 1);
    EXPECT_EQ(testenv::await(DiagnosticDialog::_testTcpConnection("127.0.0.1", closedPort())), 0);
    const QVariantMap noPort = testenv::await(DiagnosticDialog::_testServerConnection(
        ServerRecord{{"suf", "127.0.0.1"}, {"num", "1"}, {"port", "abc"}}));
    EXPECT_EQ(noPort.value("success"), false);
}

// A server port above 65535 is not a port: the run reports that server as not
// connected rather than trying the port it wraps onto, which listens here.
TEST(DiagnosticDialog, AServerPortAbove65535FailsInsteadOfWrapping)
{
    QTcpServer wrapped;
    ASSERT_TRUE(wrapped.listen(QHostAddress::LocalHost));
    for (const int port : {int(wrapped.serverPort()) + 65536, int(wrapped.serverPort()) + 2 * 65536})
        EXPECT_EQ(testenv::await(DiagnosticDialog::_testTcpConnection("127.0.0.1", port)), 0) << port;
    AppSetting::setUserStringConfig("zorvsrvlists", row("1", "SW", int(wrapped.serverPort()) + 65536));
    AppSetting::setUserStringConfig("zorvserver", "1");
    screens::setUpApp();
    screens::window();
    auto *dialog = new DiagnosticDialog;
    engine::Dialogs::show(dialog);
    screens::click(dialog->findChild<QPushButton *>("diagnosticStart"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->isComplete; }, 40000));
    EXPECT_EQ(dialog->serviceDetails.split('\n').value(0), d("server_connection_failed").replace("{name}", "SW"));
    EXPECT_FALSE(dialog->serviceOk);
    engine::Dialogs::close(dialog);
}

TEST(DiagnosticDialog, AFifthServerIsNotTestedAfterThreeSuccesses)
{
    QTcpServer s1, s2, s3, fifth;
    for (QTcpServer *s : {&s1, &s2, &s3, &fifth})
        ASSERT_TRUE(s->listen(QHostAddress::LocalHost));
    AppSetting::setUserStringConfig("zorvsrvlists", QStringList{row("1", "S1", closedPort()), row("2", "S2", s1.serverPort()),
                                                                row("3", "S3", s2.serverPort()), row("4", "S4", s3.serverPort()),
                                                                row("5", "S5", fifth.serverPort())}
                                                        .join(';'));
    screens::setUpApp();
    screens::window();
    auto *dialog = new DiagnosticDialog;
    engine::Dialogs::show(dialog);
    screens::click(dialog->findChild<QPushButton *>("diagnosticStart"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->currentStep >= 2; }, 30000));
    EXPECT_TRUE(dialog->serviceOk);
    EXPECT_EQ(dialog->serviceDetails.split('\n').size(), 4);
    EXPECT_FALSE(fifth.hasPendingConnections());
    engine::Dialogs::close(dialog);
}

namespace {

// A run that passes every step but the helper tool's, quickly: loopback geo-IP,
// backend and one standard server.
struct QuickRun {
    fakes::LocalBackend backend;
    fakes::FakeGeoIpService geo{fakes::FakeGeoIpService::Format::Generic};
    QTcpServer server;
    DiagnosticDialog *dialog = nullptr;

    QuickRun()
    {
        EXPECT_TRUE(backend.listen());
        EXPECT_TRUE(geo.listen());
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        AppSetting::setUserStringConfig("zorvsrvlists", row("1", "S1", server.serverPort()));
        AppSetting::setUserStringConfig("zorvserver", "1");
        AppSetting::setUserStringConfig("getipurldefault", geo.serviceUrl());
        screens::setUpApp(backend.baseUrl());
        screens::window();
        dialog = new DiagnosticDialog;
        engine::Dialogs::show(dialog);
    }
};

} // namespace

TEST(DiagnosticDialog, RestartClearsTheMarksAndRunsAgain)
{
    QuickRun run;
    screens::click(run.dialog->findChild<QPushButton *>("diagnosticStart"));
    ASSERT_TRUE(testenv::waitUntil([&] { return run.dialog->isComplete; }, 40000));
    ASSERT_TRUE(run.dialog->networkOk && run.dialog->serviceOk && run.dialog->currentServerOk);
    ASSERT_TRUE(toolbox::waitForEvent(run.backend, "diagnosis"));

    screens::click(run.dialog->findChild<QPushButton *>("diagnosticRestart"));
    EXPECT_TRUE(run.dialog->isDiagnosing);
    EXPECT_FALSE(run.dialog->isComplete);
    EXPECT_FALSE(run.dialog->networkOk || run.dialog->serviceOk || run.dialog->currentServerOk || run.dialog->backendOk);
    EXPECT_TRUE(run.dialog->networkDetails.isEmpty() && run.dialog->serviceDetails.isEmpty());
    EXPECT_LE(run.dialog->currentStep, 0);
    EXPECT_FALSE(run.dialog->findChild<QWidget *>("diagnosticRestart")->isVisible());
    EXPECT_FALSE(run.dialog->findChild<QWidget *>("diagnosticSummary")->isVisible());
    EXPECT_TRUE(toolbox::textOf(run.dialog, "diagnosticHeading").startsWith(d("in_progress") + " (1 "))
        << toolbox::textOf(run.dialog, "diagnosticHeading").toStdString();

    ASSERT_TRUE(testenv::waitUntil([&] { return run.dialog->isComplete; }, 40000));
    EXPECT_TRUE(run.dialog->networkOk && run.dialog->serviceOk && run.dialog->currentServerOk);
    EXPECT_TRUE(testenv::waitUntil([&] { return toolbox::eventNames(run.backend).count("diagnosis") == 2; }, 9000));
}

// Hidden to the tray, the window sends the dialog a hide event; that is not its close.
TEST(DiagnosticDialog, ARunGoesOnWhileTheWindowIsHidden)
{
    QuickRun run;
    screens::click(run.dialog->findChild<QPushButton *>("diagnosticStart"));
    ASSERT_TRUE(testenv::waitUntil([&] { return run.dialog->currentStep >= 0; }, 10000));
    screens::window()->hide();
    ASSERT_TRUE(testenv::waitUntil([&] { return run.dialog->isComplete; }, 40000));
    screens::window()->show();
    EXPECT_TRUE(run.dialog->findChild<QWidget *>("diagnosticRestart")->isVisible());
    EXPECT_TRUE(toolbox::waitForEvent(run.backend, "diagnosis"));
}
