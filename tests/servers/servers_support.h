#pragma once
// Set-up of the server page's tests: a catalogue whose standard servers sit on
// loopback, and the page shown in the main window.
#include "../screens/screens_support.h"
#include "screens/network_acceleration/subpages/server_selection_grid.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "utils/appsetting.h"

#include <QStringList>
#include <QTcpServer>

namespace servers {

// A standard catalogue row (12 fields) whose host is 127.0.0.1 and whose port is given.
inline QString standardRow(int id, const QString &name, const QString &port)
{
    return QStringLiteral("%1,127.0.0.1,1,%2,%2,0,1,1,4,0,0,%3").arg(id).arg(name, port);
}

// A port that nothing listens on: bound once, then closed.
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

struct Selection {
    int calls = 0;
    std::optional<ServerRecord> server;
    bool keepOpen = false;
};

inline ServerSelectionPage *showPage(Selection &selection, std::optional<QString> currentId, bool relayTab = false)
{
    screens::setUpApp();
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 1);
    auto *page = new ServerSelectionPage(
        currentId,
        [&selection](std::optional<ServerRecord> server, bool keepOpen) {
            ++selection.calls;
            selection.server = server;
            selection.keepOpen = keepOpen;
        },
        relayTab);
    engine::AppHost::instance().runApp(page);
    screens::window();
    EXPECT_TRUE(testenv::waitUntil([&] { return page->loadedOnce(); }, 10000));
    return page;
}

// A tap on a residential cell, or on its delete button, where the grid draws it.
inline void tapCell(ServerSelectionGrid *grid, const QString &id, bool deleteButton = false)
{
    ASSERT_NE(grid, nullptr);
    const QRect where = deleteButton ? grid->deleteButtonRect(id) : grid->cellRect(id);
    ASSERT_FALSE(where.isEmpty()) << id.toStdString();
    QTest::mouseClick(grid, Qt::LeftButton, {}, where.center());
}

} // namespace servers
