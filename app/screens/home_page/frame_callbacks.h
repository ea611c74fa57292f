#pragma once
// Runs a step after the next drawn frame, and only while its screen lives.
// Before the window has drawn its first frame there is no frame to wait for:
// the step runs on the next turn of the event loop instead.
#include "engine/app_host.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

inline void runAfterNextFrame(QObject *screen, std::function<void()> step)
{
    QPointer<QObject> guard(screen);
    auto guarded = [guard, step = std::move(step)] {
        if (guard)
            step();
    };
    if (engine::AppHost::instance().firstFrameDrawn())
        engine::AppHost::instance().addPostFrameCallback(std::move(guarded));
    else
        QTimer::singleShot(0, screen, std::move(guarded));
}
