// Debian's WebDAV conformance suite (litmus) against the real server on loopback.
#include "host/share/webdav_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(WebdavConformance, LitmusPassesEveryGroup)
{
    const QString litmus = QStandardPaths::findExecutable("litmus");
    if (litmus.isEmpty())
        GTEST_SKIP() << "litmus is not installed (scripts/setup installs it)";
    const QString root = testenv::testRoot() + "/dav";
    ASSERT_TRUE(QDir().mkpath(root));
    WebdavServer server(root, testenv::testRoot() + "/properties.json");
    server.setAllowHiddenItems(false);
    ASSERT_TRUE(server.start(0, "127.0.0.1"));

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("http_proxy");
    environment.remove("HTTP_PROXY");
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(testenv::testRoot());
    run.start(litmus, {"--keep-going", QStringLiteral("http://127.0.0.1:%1/").arg(server.port())});
    ASSERT_TRUE(run.waitForStarted(5000));
    if (!run.waitForFinished(120000)) {
        run.kill();
        run.waitForFinished(5000);
    }
    const QString output = QString::fromLocal8Bit(run.readAll());
    std::printf("%s\n", qPrintable(output));

    // Each group ends with "<- summary for `group': of N tests run: N passed, 0 failed. 100.0%".
    const QRegularExpression summary(QStringLiteral("summary for `(\\w+)': of (\\d+) tests run: (\\d+) passed, (\\d+) failed"));
    QStringList groups;
    for (auto match = summary.globalMatch(output); match.hasNext();) {
        const auto m = match.next();
        groups.append(m.captured(1));
        EXPECT_EQ(m.captured(4), "0") << m.captured(0).toStdString();
    }
    EXPECT_EQ(groups, QStringList({"basic", "copymove", "props", "locks", "http"})) << output.toStdString();
    EXPECT_FALSE(output.contains("WARNING")) << output.toStdString();
}
