#pragma once
// A thread for start-up work beside the UI thread (loading libraries, fonts,
// the window's memory) that begins on another processor than its creator's.
// The kernel may place a new thread on its creator's processor and let it run
// there for a whole tick (4 ms at 250 Hz) while others idle, and the creator
// is the UI thread. Once running, the thread may go to any processor.
//
// Header-only, for the program's own start before any library is loaded.
// Like std::jthread, it is joined when it goes.
#include <pthread.h>
#include <sched.h>

#include <functional>
#include <system_error>
#include <utility>

namespace engine {

class SideThread {
public:
    SideThread() = default;
    explicit SideThread(std::function<void()> work) { start(std::move(work)); }
    ~SideThread() { join(); }
    SideThread(const SideThread &) = delete;
    SideThread &operator=(const SideThread &) = delete;
    SideThread(SideThread &&other) noexcept
        : m_thread(other.m_thread), m_running(std::exchange(other.m_running, false))
    {
    }
    SideThread &operator=(SideThread &&other) noexcept
    {
        if (this != &other) {
            join();
            m_thread = other.m_thread;
            m_running = std::exchange(other.m_running, false);
        }
        return *this;
    }

    bool joinable() const { return m_running; }
    void join()
    {
        if (std::exchange(m_running, false))
            pthread_join(m_thread, nullptr);
    }

private:
    struct Start {
        std::function<void()> work;
        cpu_set_t allowed;
        bool restrict;
    };

    void start(std::function<void()> work)
    {
        auto *start = new Start{std::move(work), {}, false};
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        const int here = sched_getcpu();
        if (here >= 0 && sched_getaffinity(0, sizeof start->allowed, &start->allowed) == 0 &&
            CPU_ISSET(here, &start->allowed) && CPU_COUNT(&start->allowed) > 1) {
            cpu_set_t elsewhere = start->allowed;
            CPU_CLR(here, &elsewhere);
            start->restrict = pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere) == 0;
        }
        const int error = pthread_create(&m_thread, &attributes, &SideThread::run, start);
        pthread_attr_destroy(&attributes);
        if (error != 0) {
            delete start;
            throw std::system_error(error, std::generic_category(), "pthread_create");
        }
        m_running = true;
    }

    static void *run(void *argument)
    {
        auto *start = static_cast<Start *>(argument);
        // Started elsewhere; from now on it goes wherever its creator may.
        if (start->restrict)
            pthread_setaffinity_np(pthread_self(), sizeof start->allowed, &start->allowed);
        std::function<void()> work = std::move(start->work);
        delete start;
        work();
        return nullptr;
    }

    pthread_t m_thread{};
    bool m_running = false;
};

} // namespace engine
