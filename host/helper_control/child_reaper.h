#pragma once
// Children this process started, each reaped by its own pid: never
// waitpid(-1), which would steal the children of Qt and of other parts.
#include <sys/types.h>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class ChildReaper {
public:
    static ChildReaper &instance();

    void add(pid_t pid);
    // Alive and not a zombie; reaps the child when it has ended. Other pids are
    // asked with signal 0.
    bool isAlive(pid_t pid);
    // The wait status of an ended child of ours, once collected.
    std::optional<int> exitStatus(pid_t pid);
    // Reaps every ended child; answers the pids reaped so far.
    std::vector<pid_t> reapAll();
    // Forgets an ended child once nothing refers to its pid any more.
    void forget(pid_t pid);

private:
    struct Child {
        bool reaped = false;
        int status = 0;
    };
    bool tryReapLocked(pid_t pid, Child &child);

    std::mutex m_mutex;
    std::map<pid_t, Child> m_children;
};
