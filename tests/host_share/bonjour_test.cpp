// The WebDAV server's Bonjour name, as avahi-browse sees it through an Avahi
// daemon of the test's own, on a bus of its own, in a network namespace of its
// own. avahi-daemon hands its runtime folder to its system user, which a user
// namespace cannot map: these tests need the real root user, and skip without.
#include "engine/preferences.h"
#include "tests/host_share/share_http.h"

#include <QDir>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <cctype>
#include <unistd.h>

using sharetest::invoke;
using sharetest::freePort;
using sharetest::kAddress;

namespace {

// avahi-browse's parsable form writes some bytes as a backslash and three decimal digits, and others after a backslash.
QString unescapedLabel(const QString &label)
{
    const QByteArray in = label.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && std::isdigit(uchar(in[i + 1])) && std::isdigit(uchar(in[i + 2])) && std::isdigit(uchar(in[i + 3]))) {
            out += char(in.mid(i + 1, 3).toInt());
            i += 3;
        } else if (in[i] == '\\' && i + 1 < in.size()) {
            out += in[++i];
        } else {
            out += in[i];
        }
    }
    return QString::fromUtf8(out);
}

// dbus-daemon with a private configuration and avahi-daemon on it, which sees
// only the namespace's qv0 and keeps its runtime folder on a tmpfs of its own.
class PrivateAvahi {
public:
    PrivateAvahi()
    {
        const QString folder = testenv::testRoot() + "/avahi";
        QDir().mkpath(folder);
        m_busAddress = "unix:path=" + folder + "/bus";
        sharetest::writeFile(folder + "/bus.conf", QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>%1</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>
)").arg(m_busAddress).toUtf8());
        sharetest::writeFile(folder + "/avahi.conf", "[server]\nhost-name=quorvix-test\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=qv0\n"
                                                     "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                                     "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        m_bus.setProcessChannelMode(QProcess::MergedChannels);
        m_bus.start("dbus-daemon", {"--nofork", "--config-file=" + folder + "/bus.conf"});
        if (!m_bus.waitForStarted(5000) || !testenv::waitUntil([&] { return QFile::exists(folder + "/bus"); }, 10000))
            return;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_busAddress.toUtf8());
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.start("unshare", {"-m", "sh", "-c",
                                   "mount -t tmpfs tmpfs /run && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f \"$0\"",
                                   folder + "/avahi.conf"});
        if (!m_daemon.waitForStarted(5000))
            return;
        QByteArray log;
        m_ready = testenv::waitUntil([&] {
            log += m_daemon.readAll();
            return log.contains("Server startup complete");
        }, 20000);
        m_log = log;
    }
    ~PrivateAvahi()
    {
        for (QProcess *process : {&m_daemon, &m_bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    bool ready() const { return m_ready; }
    QByteArray log() { return m_log + m_daemon.readAll(); }

    // The "_webdav._tcp" services as avahi-browse resolves them: "name;address;port;txt".
    QStringList browse()
    {
        QProcess browser;
        browser.start("avahi-browse", {"--resolve", "--terminate", "--parsable", "--no-db-lookup", "_webdav._tcp"});
        if (!browser.waitForFinished(15000))
            browser.kill();
        QStringList found;
        for (const QString &line : QString::fromUtf8(browser.readAllStandardOutput()).split('\n')) {
            const QStringList fields = line.split(';');
            if (fields.size() >= 10 && fields[0] == "=")
                found.append(QStringList({unescapedLabel(fields[3]), fields[7], fields[8], fields[9]}).join(';'));
        }
        found.sort();
        return found;
    }

private:
    QString m_busAddress;
    QProcess m_bus;
    QProcess m_daemon;
    QByteArray m_log;
    bool m_ready = false;
};

bool haveTools(QString &missing)
{
    for (const char *tool : {"dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty() && QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin"}).isEmpty())
            missing += QString::fromLatin1(tool) + ' ';
    }
    return missing.isEmpty();
}

// With the test's root user: outside a user namespace.
#define RUN_WITH_PRIVATE_AVAHI(test)                                                                   \
    if (QString missing; !haveTools(missing))                                                          \
        GTEST_SKIP() << "not installed (scripts/setup installs them): " << missing.toStdString();      \
    if (!sharetest::insideNamespace() && ::geteuid() != 0)                                             \
        GTEST_SKIP() << "avahi-daemon must chown its runtime folder to its own user: needs real root"; \
    RUN_IN_OWN_NETWORK_AS(test, true)

} // namespace

TEST(BonjourNamespace, TheWebdavServerIsAnnouncedUnderItsDeviceName)
{
    RUN_WITH_PRIVATE_AVAHI("BonjourNamespace.TheWebdavServerIsAnnouncedUnderItsDeviceName");
    PrivateAvahi avahi;
    ASSERT_TRUE(avahi.ready()) << avahi.log().constData();
    sharetest::registerPlugin();
    ASSERT_TRUE(testenv::waitUntil([] { return ZintraProxyPlugin::getHostName() == kAddress; }, 10000));
    const QString root = testenv::testRoot() + "/named";
    ASSERT_TRUE(QDir().mkpath(root));

    const quint16 port = freePort();
    const QString announced = QStringLiteral("Quorvix Desk;%1;%2;\"path=/\"").arg(kAddress).arg(port);
    ASSERT_EQ(invoke("startWebdavServer", QVariantMap{{"sharePath", root}, {"deviceName", "Quorvix Desk"}, {"serverPort", port}}), true);
    QStringList seen;
    EXPECT_TRUE(testenv::waitUntil([&] { return (seen = avahi.browse()).contains(announced); }, 20000)) << seen.join('\n').toStdString();

    // The stop withdraws the name.
    EXPECT_EQ(invoke("stopWebdavServer"), true);
    EXPECT_TRUE(testenv::waitUntil([&] { return (seen = avahi.browse()).isEmpty(); }, 20000)) << seen.join('\n').toStdString();

    // A name another service holds is taken with a number; an empty one is the host's own.
    QProcess holder;
    holder.start("avahi-publish", {"--service", "Quorvix Desk", "_webdav._tcp", "9"});
    ASSERT_TRUE(testenv::waitUntil([&] { return avahi.browse().contains("Quorvix Desk;10.77.0.1;9;"); }, 20000));
    invoke("startWebdavServer", QVariantMap{{"sharePath", root}, {"deviceName", "Quorvix Desk"}, {"serverPort", port}});
    EXPECT_TRUE(testenv::waitUntil([&] { return (seen = avahi.browse()).contains(QStringLiteral("Quorvix Desk #2;%1;%2;\"path=/\"").arg(kAddress).arg(port)); }, 20000))
        << seen.join('\n').toStdString();
    invoke("startWebdavServer", QVariantMap{{"sharePath", root}, {"deviceName", ""}, {"serverPort", port}});
    EXPECT_TRUE(testenv::waitUntil([&] { return (seen = avahi.browse()).contains(QStringLiteral("quorvix-test;%1;%2;\"path=/\"").arg(kAddress).arg(port)); }, 20000))
        << seen.join('\n').toStdString();
    EXPECT_TRUE(testenv::waitUntil([&] { return !(seen = avahi.browse()).join('\n').contains("#2"); }, 20000)) << seen.join('\n').toStdString();
    invoke("stopWebdavServer");
    holder.terminate();
    holder.waitForFinished(5000);
}

TEST(BonjourNamespace, AServerStartedWithoutANameIsNotAnnounced)
{
    RUN_WITH_PRIVATE_AVAHI("BonjourNamespace.AServerStartedWithoutANameIsNotAnnounced");
    PrivateAvahi avahi;
    ASSERT_TRUE(avahi.ready()) << avahi.log().constData();
    sharetest::registerPlugin();
    ASSERT_TRUE(testenv::waitUntil([] { return ZintraProxyPlugin::getHostName() == kAddress; }, 10000));
    const quint16 port = freePort();
    invoke("startWebdavServer", QVariantMap{{"sharePath", testenv::testRoot()}, {"serverPort", port}});
    ASSERT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus").toMap().value("success") == true; }));
    testenv::spin(1500); // a fixed quiet window: an announcement would be established by now
    EXPECT_EQ(avahi.browse(), QStringList());
    invoke("stopWebdavServer");
}
