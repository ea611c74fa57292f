#pragma once
// Shared set-up of the toolbox tests: the screens' helpers, a loopback account
// backend that records usage events, and waits for what a dialog shows.
#include "fakes/local_backend.h"
#include "screens/screens_fixture.h"
#include "screens/screens_support.h"
#include "support/test_env.h"

#include "engine/app_host.h"
#include "engine/translations.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QStringList>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace toolbox {

inline QString tr(const char *key) { return engine::tr(QString::fromLatin1(key)); }

// A loopback port that nothing listens on.
inline quint16 closedPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    return probe.serverPort();
}

// Events are sent in 5-second batches; this waits for one by name.
inline bool waitForEvent(const fakes::LocalBackend &backend, const QString &name, int timeoutMs = 9000)
{
    return testenv::waitUntil([&] {
        for (const QJsonValue &e : backend.loggedEvents())
            if (e.toObject().value("event_name").toString() == name)
                return true;
        return false;
    }, timeoutMs);
}

inline QStringList eventNames(const fakes::LocalBackend &backend)
{
    QStringList names;
    for (const QJsonValue &e : backend.loggedEvents())
        names.append(e.toObject().value("event_name").toString());
    return names;
}


template <typename T = QWidget>
T *waitFor(const QString &name, int timeoutMs = 8000)
{
    T *found = nullptr;
    testenv::waitUntil([&] { return (found = ui::visible<T>(name)) != nullptr; }, timeoutMs);
    return found;
}

// Closed: no longer found, or hidden until its deferred deletion.
inline bool gone(const QString &name)
{
    return ui::visible(name) == nullptr;
}

inline QString textOf(QWidget *root, const QString &name)
{
    auto *label = root ? root->findChild<QLabel *>(name) : nullptr;
    return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

} // namespace toolbox
