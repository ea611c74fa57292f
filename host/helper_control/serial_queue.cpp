#include "host/helper_control/serial_queue.h"

#include <pthread.h>

SerialQueue::SerialQueue(std::string label, std::chrono::milliseconds tickInterval, std::function<void()> tick)
    : m_label(std::move(label)), m_tickInterval(tickInterval), m_tick(std::move(tick))
{
    m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::post(std::function<void()> work, std::chrono::milliseconds delay)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.emplace(Clock::now() + delay, std::move(work));
    }
    m_wake.notify_all();
}

void SerialQueue::run()
{
    // Thread names are limited to 15 characters: keep the label's tail.
    const std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    pthread_setname_np(pthread_self(), name.c_str());
    // Without a tick the thread sleeps until work is due.
    const bool ticking = m_tick && m_tickInterval.count() > 0;
    auto nextTick = Clock::now() + m_tickInterval;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto due = [&] { return m_stopping || (!m_work.empty() && m_work.begin()->first <= Clock::now()); };
        if (!ticking && m_work.empty()) {
            m_wake.wait(lock, [&] { return m_stopping || !m_work.empty(); });
            continue;
        }
        auto wakeAt = ticking ? nextTick : m_work.begin()->first;
        if (!m_work.empty() && m_work.begin()->first < wakeAt)
            wakeAt = m_work.begin()->first;
        m_wake.wait_until(lock, wakeAt, due);
        if (m_stopping)
            break;
        const auto now = Clock::now();
        if (!m_work.empty() && m_work.begin()->first <= now) {
            auto work = std::move(m_work.begin()->second);
            m_work.erase(m_work.begin());
            lock.unlock();
            work();
            lock.lock();
        }
        if (ticking && Clock::now() >= nextTick) {
            nextTick = Clock::now() + m_tickInterval;
            lock.unlock();
            if (m_tick)
                m_tick();
            lock.lock();
        }
    }
}
