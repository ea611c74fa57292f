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

// Runs a step once the window has drawn its first frame (on the next turn of
// the event loop when it already has), and only while its screen lives: work
// the first frame does not show waits for it.
inline void runAfterFirstFrame(QObject *screen, std::function<void()> step)
{
    QPointer<QObject> guard(screen);
    engine::AppHost::instance().addPostFrameCallback([guard, step = std::move(step)] {
        if (guard)
            step();
    });
}
