#pragma once
// A serial queue: one worker thread that runs posted work in order of its due
// time, and a periodic tick between them when one is given (an empty tick or a
// zero interval: the thread sleeps until work is due).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;

    SerialQueue(std::string label, std::chrono::milliseconds tickInterval, std::function<void()> tick);
    ~SerialQueue();

    const std::string &label() const { return m_label; }
    void post(std::function<void()> work, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    bool isCurrentThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run();

    std::string m_label;
    std::chrono::milliseconds m_tickInterval;
    std::function<void()> m_tick;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};
