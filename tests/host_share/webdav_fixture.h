#pragma once
// A WebDAV server over a fresh temporary folder ("share"), with a folder beside
// it ("outside") that no request may reach, on loopback.
#include "host/share/webdav_server.h"
#include "support/test_env.h"
#include "tests/host_share/share_http.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

class WebdavServerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        server.reset();
        share::BeneathFolder::useOpenat2(true);
    }
    void SetUp() override
    {
        root = testenv::testRoot() + "/share";
        outside = testenv::testRoot() + "/outside";
        store = testenv::testRoot() + "/properties/store.json";
        for (const QString &folder : {root, outside, QFileInfo(store).absolutePath()})
            QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(sharetest::writeFile(outside + "/secret.txt", "outside"));
        server = std::make_unique<WebdavServer>(root, store);
        server->setAllowHiddenItems(false);
        ASSERT_TRUE(server->start(0, "127.0.0.1"));
        ASSERT_NE(server->port(), 0);
    }

    sharetest::Reply send(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                          const QMap<QByteArray, QByteArray> &headers = {})
    {
        return sharetest::request("127.0.0.1", server->port(), method, path, body, headers);
    }
    // Settings are made while the server is stopped: its connection threads read them.
    void restartWith(const std::function<void(WebdavServer &)> &configure)
    {
        server->stop();
        configure(*server);
        ASSERT_TRUE(server->start(0, "127.0.0.1"));
    }
    QByteArray destination(const QByteArray &path) { return "http://127.0.0.1:" + QByteArray::number(server->port()) + path; }

    QString root;
    QString outside;
    QString store;
    std::unique_ptr<WebdavServer> server;
};
