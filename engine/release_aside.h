#pragma once
// Lets go of a value on the global thread pool: when it holds the last reference to
// a buffer of megabytes, giving that memory back (unmapping it) never holds the
// caller's thread, the UI thread above all.
#include <QThreadPool>

#include <memory>
#include <utility>

namespace engine {

template <typename T>
void releaseAside(T value)
{
    auto held = std::make_shared<T>(std::move(value));
    QThreadPool::globalInstance()->start([held] { *held = T(); });
}

} // namespace engine
