#pragma once
// A value that arrives later, awaited by one coroutine: the first complete() wins,
// and the waiter resumes from the event loop, never inside the caller of complete().
#include "engine/export.h"
#include <QCoreApplication>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <optional>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

template <typename T>
class Completion {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    Completion() : m_state(std::make_shared<State>()) {}

    bool isDone() const { return m_state->value.has_value(); }

    void complete(T value) const
    {
        if (isDone())
            return;
        m_state->value = std::move(value);
        if (auto waiter = std::exchange(m_state->waiter, nullptr)) {
            auto keepAlive = m_state;
            QTimer::singleShot(0, QCoreApplication::instance(), [waiter, keepAlive] { waiter.resume(); });
        }
    }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
            T await_resume() const { return *state->value; }
        };
        return Awaiter{m_state};
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace engine

QUORVIX_ENGINE_API_END
