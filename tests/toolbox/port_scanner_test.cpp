// The port scanner against listening and closed ports of 127.0.0.1 only.
#include "toolbox_support.h"

#include "engine/dialogs.h"
#include "engine/translations.h"
#include "screens/network_acceleration/subpages/tools/port_scanner_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using toolbox::tr;

namespace {


struct Scanner {
    fakes::LocalBackend backend;
    PortScannerDialog *dialog = nullptr;

    Scanner()
    {
        EXPECT_TRUE(backend.listen());
        screens::setUpApp(backend.baseUrl());
        screens::window();
        dialog = new PortScannerDialog;
        engine::Dialogs::show(dialog);
        testenv::drainEvents();
    }
    QLineEdit *field(const char *name) { return dialog->findChild<QLineEdit *>(name); }
    void fill(const QString &host, bool range, const QString &start, const QString &end = QStringLiteral("443"))
    {
        field("portScanHost")->setText(host);
        auto *box = dialog->findChild<QCheckBox *>("portScanRangeMode");
        if (box->isChecked() != range)
            screens::click(box);
        field("portScanStartPort")->setText(start);
        field("portScanEndPort")->setText(end);
    }
    void start() { screens::click(dialog->findChild<QPushButton *>("portScanStart")); }
    // A range scan from..to, started.
    void scanRange(int from, int to)
    {
        fill("127.0.0.1", true, QString::number(from), QString::number(to));
        start();
    }
    bool waitComplete(int ms = 10000) { return testenv::waitUntil([&] { return dialog->isComplete(); }, ms); }
};

} // namespace

TEST(PortScanner, ValidatesInTheGivenOrderAndLogsEveryPress)
{
    struct Case {
        QString host;
        bool range;
        QString start, end;
        const char *error;
    };
    const Case cases[] = {
        {"   ", false, "443", "443", "network_acceleration.port_scanner.errors.empty_host"},
        {"127.0.0.1", false, "0", "443", "network_acceleration.port_scanner.errors.invalid_start_port"},
        {"127.0.0.1", false, "http", "443", "network_acceleration.port_scanner.errors.invalid_start_port"},
        {"127.0.0.1", true, "1", "65536", "network_acceleration.port_scanner.errors.invalid_end_port"},
        {"127.0.0.1", true, "100", "99", "network_acceleration.port_scanner.errors.start_greater_than_end"},
    };
    Scanner s;
    for (const Case &c : cases) {
        s.fill(c.host, c.range, c.start, c.end);
        s.start();
        EXPECT_EQ(s.dialog->errorMessage(), tr(c.error)) << c.error;
        EXPECT_FALSE(s.dialog->isScanning());
        EXPECT_EQ(toolbox::textOf(s.dialog, "portScanError"), tr(c.error));
    }
    ASSERT_TRUE(toolbox::waitForEvent(s.backend, "portscan"));
    ASSERT_TRUE(testenv::waitUntil([&] { return toolbox::eventNames(s.backend).count("portscan") == 5; }, 9000));
}

TEST(PortScanner, SingleModeProbesOnePortAndIgnoresTheEndField)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    Scanner s;
    s.fill("127.0.0.1", false, QString::number(server.serverPort()), "not a port");
    s.start();
    ASSERT_TRUE(s.waitComplete());
    EXPECT_EQ(s.dialog->openPorts(), QList<int>{server.serverPort()});
    EXPECT_EQ(s.dialog->statusMessage(), tr("network_acceleration.port_scanner.scan_complete") + ", " +
                                             tr("network_acceleration.port_scanner.open_ports_found") + " 1");
    EXPECT_EQ(toolbox::textOf(s.dialog, "portScanRowService"),
              tr("network_acceleration.port_scanner.possible_service") + ": " + tr("network_acceleration.port_scanner.unknown_service"));
    screens::click(s.dialog->findChild<QPushButton *>("portScanAgain"));
    EXPECT_FALSE(s.dialog->isComplete());
    EXPECT_EQ(s.field("portScanStartPort")->text(), QString::number(server.serverPort()));
}

// Typed and started from the keyboard: Enter in any field starts the scan, and
// turning the range on after typing a start above the end prefills an ordered range.
TEST(PortScanner, EnterInAFieldStartsTheScanAndTheRangeOpensInOrder)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString port = QString::number(server.serverPort());
    ASSERT_GT(server.serverPort(), 443);
    for (const char *enterIn : {"portScanHost", "portScanStartPort", "portScanEndPort"}) {
        Scanner s;
        s.dialog->window()->activateWindow();
        s.fill("", false, "443", "443");
        QTest::keyClicks(s.field("portScanHost"), "127.0.0.1");
        s.field("portScanStartPort")->clear();
        QTest::keyClicks(s.field("portScanStartPort"), port);
        screens::click(s.dialog->findChild<QCheckBox *>("portScanRangeMode"));
        EXPECT_EQ(s.field("portScanEndPort")->text(), port) << enterIn;
        s.field(enterIn)->setFocus();
        QTest::keyClick(s.field(enterIn), Qt::Key_Return);
        ASSERT_TRUE(s.waitComplete()) << enterIn << " " << s.dialog->errorMessage().toStdString();
        EXPECT_EQ(s.dialog->openPorts(), QList<int>{server.serverPort()}) << enterIn;
        engine::Dialogs::close(s.dialog);
    }
}

TEST(PortScanner, RangeScanListsOpenPortsAscendingAndSkipsClosedOnes)
{
    // Three adjacent ports: the outer two listen, the middle one is bound by
    // nothing, so the range is short and every port in it is known.
    QTcpServer a, b;
    int low = 0;
    for (int base = 20000; base < 60000 && !low; base += 97) {
        QTcpServer probe;
        if (!a.listen(QHostAddress::LocalHost, base))
            continue;
        if (!probe.listen(QHostAddress::LocalHost, base + 1) || !b.listen(QHostAddress::LocalHost, base + 2)) {
            a.close();
            continue;
        }
        low = base;
    }
    ASSERT_NE(low, 0) << "no three adjacent free ports on 127.0.0.1";
    const int closed = low + 1;
    const int high = low + 2;
    Scanner s;
    s.fill("127.0.0.1", true, QString::number(low), QString::number(high));
    s.start();
    ASSERT_TRUE(s.waitComplete(30000));
    const QList<int> open = s.dialog->openPorts();
    EXPECT_TRUE(open.contains(a.serverPort()));
    EXPECT_TRUE(open.contains(b.serverPort()));
    EXPECT_FALSE(open.contains(closed));
    EXPECT_TRUE(std::is_sorted(open.begin(), open.end()));
    EXPECT_DOUBLE_EQ(s.dialog->progress(), 1.0);
}

TEST(PortScanner, KnownPortsAreNamedFromTheTable)
{
    EXPECT_EQ(PortScannerDialog::serviceName(587), "SMTP");
    EXPECT_EQ(PortScannerDialog::serviceName(25), "SMTP");
    EXPECT_EQ(PortScannerDialog::serviceName(8443), "HTTPS Alt");
    EXPECT_EQ(PortScannerDialog::serviceName(8888), "");
}

TEST(PortScanner, StopEndsTheScanAndAddsNothingAfterThePress)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const int port = server.serverPort();
    Scanner s;
    s.fill("127.0.0.1", true, QString::number(port), "65535");
    s.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return s.dialog->openPorts().contains(port); }, 5000));
    screens::click(s.dialog->findChild<QPushButton *>("portScanStop"));
    const QList<int> atStop = s.dialog->openPorts();
    ASSERT_TRUE(s.waitComplete(5000));
    EXPECT_EQ(s.dialog->openPorts(), atStop);
    EXPECT_EQ(s.dialog->statusMessage(), tr("network_acceleration.port_scanner.scan_cancelled"));
    // A stopped scan ends complete, its bar full, though most of the range went unprobed.
    EXPECT_DOUBLE_EQ(s.dialog->progress(), 1.0);
    EXPECT_TRUE(s.dialog->findChild<QWidget *>("portScanAgain")->isVisible());
}

namespace {

// Loopback ports that listen but never answer a connect: each has a backlog of
// none, already taken by a connection nobody accepts, so the kernel drops every
// further SYN and a probe waits its whole 500 ms, as on a filtered port.
struct SilentPorts {
    int first = 0;
    int count = 0;
    std::vector<int> fds;

    explicit SilentPorts(int n) : count(n)
    {
        // Below the ephemeral range, where the fillers' own ports come from.
        for (int base = 10000 + (::getpid() % 400) * 50; base < 32000 && !first; base += 997) {
            if (open(base))
                first = base;
            else
                closeAll();
        }
    }
    ~SilentPorts() { closeAll(); }
    int last() const { return first + count - 1; }

    bool open(int base)
    {
        for (int port = base; port < base + count; ++port) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            fds.push_back(listener);
            // An earlier test's ports may linger in TIME_WAIT.
            const int reuse = 1;
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
            if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 0) != 0)
                return false;
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            fds.push_back(filler);
            if (::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                return false;
        }
        return true;
    }
    void closeAll()
    {
        for (int fd : fds)
            ::close(fd);
        fds.clear();
    }

    // Connects of this process to these ports still waiting for an answer. The
    // table is the whole machine's: another test program's scanner, still
    // probing ports it has freed and these now reuse, must not count. It is
    // read in pieces while others' sockets come and go, so a row can come
    // twice: sockets are counted by inode.
    int pendingConnects() const
    {
        QFile table("/proc/net/tcp");
        if (!table.open(QIODevice::ReadOnly))
            return -1;
        const QSet<QByteArray> own = ownSocketInodes();
        QSet<QByteArray> pending;
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10 || fields[3] != "02" || !own.contains(fields[9])) // SYN_SENT
                continue;
            const int port = fields[2].split(':').value(1).toInt(nullptr, 16);
            if (port >= first && port <= last())
                pending.insert(fields[9]);
        }
        return int(pending.size());
    }

    static QSet<QByteArray> ownSocketInodes()
    {
        QSet<QByteArray> inodes;
        for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char link[64];
            const QByteArray path = "/proc/self/fd/" + name.toLatin1();
            const ssize_t n = ::readlink(path.constData(), link, sizeof link);
            const QByteArray target(link, n > 0 ? n : 0);
            if (target.startsWith("socket:[") && target.endsWith(']'))
                inodes.insert(target.mid(8, target.size() - 9));
        }
        return inodes;
    }
};

} // namespace

TEST(PortScanner, AtMostFiftyProbesArePendingAtOnce)
{
    SilentPorts silent(120);
    ASSERT_NE(silent.first, 0) << "no 120 adjacent free ports on 127.0.0.1";
    // An earlier test's probes, up to their time-out, may still be knocking on ports these reuse.
    ASSERT_TRUE(testenv::waitUntil([&] { return silent.pendingConnects() == 0; }, 5000));
    Scanner s;
    s.scanRange(silent.first, silent.last());
    int most = 0;
    QElapsedTimer clock;
    clock.start();
    // Through the first probes' 500 ms and into the next round.
    while (clock.elapsed() < 900) {
        most = std::max(most, silent.pendingConnects());
        testenv::spin(20);   // fixed: the sampling interval
    }
    EXPECT_EQ(most, 50);
    ASSERT_TRUE(s.waitComplete(15000));
    EXPECT_TRUE(s.dialog->openPorts().isEmpty()) << "a port that never answers is not open";
}

TEST(PortScanner, HidingTheWindowLeavesTheScanRunning)
{
    SilentPorts silent(120);
    ASSERT_NE(silent.first, 0);
    Scanner s;
    s.scanRange(silent.first, silent.last());
    testenv::waitUntil([&] { return silent.pendingConnects() > 0; }, 10000);
    screens::window()->hide();
    testenv::spin(300);   // fixed: how long the window stays hidden, the time under test
    screens::window()->show();
    ASSERT_TRUE(s.waitComplete(15000));
    EXPECT_EQ(s.dialog->statusMessage(), tr("network_acceleration.port_scanner.scan_complete") + ", " +
                                             tr("network_acceleration.port_scanner.open_ports_found") + " 0");
}

// The dialog is deleted once closed: what is left of its scan shows on the wire.
TEST(PortScanner, ClosingTheDialogEndsItsScan)
{
    SilentPorts silent(300);
    ASSERT_NE(silent.first, 0);
    Scanner s;
    s.scanRange(silent.first, silent.last());
    ASSERT_TRUE(testenv::waitUntil([&] { return silent.pendingConnects() > 0; }, 3000));
    screens::click(s.dialog->findChild<QWidget *>("portScannerClose"));
    s.dialog = nullptr;
    ASSERT_TRUE(testenv::waitUntil([] { return toolbox::gone("PortScannerDialog"); }, 3000));
    // The probes pending at the close end within their 500 ms, and none follows.
    EXPECT_TRUE(testenv::waitUntil([&] { return silent.pendingConnects() == 0; }, 3000));
    testenv::spin(1200);   // a fixed quiet window: a later probe would come in it
    EXPECT_EQ(silent.pendingConnects(), 0);
}
