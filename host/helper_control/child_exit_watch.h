#pragma once
// Waits on the ends of children without polling: one thread blocked in poll() on
// a pidfd per child (an eventfd wakes it when one is added), which calls back
// when any of them ends. Reaping stays with ChildReaper.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ChildExitWatch {
public:
    // onEnded runs on the watch's thread, once for each wake-up with an end in it.
    explicit ChildExitWatch(std::function<void()> onEnded);
    ~ChildExitWatch();

    void add(pid_t pid);

private:
    void run();

    std::function<void()> m_onEnded;
    std::mutex m_mutex;
    std::vector<int> m_added; // pidfds not yet polled
    bool m_stopping = false;
    int m_wake = -1;
    std::thread m_thread;
};
