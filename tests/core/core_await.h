#pragma once
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace coretest {

// QCoro::waitFor that also hands back an exception the task raised (QCoro 0.8's
// own waitFor never returns when the awaited task throws).
template <typename T>
T await(QCoro::Task<T> task)
{
    std::exception_ptr error;
    auto wrapper = [](QCoro::Task<T> t, std::exception_ptr *err) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(t);
        } catch (...) {
            *err = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> result = QCoro::waitFor(wrapper(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void> task)
{
    std::exception_ptr error;
    auto wrapper = [](QCoro::Task<void> t, std::exception_ptr *err) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            *err = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
}

} // namespace coretest
