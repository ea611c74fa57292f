#include "host/helper_control/child_reaper.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

ChildReaper &ChildReaper::instance()
{
    static auto *reaper = new ChildReaper; // outlives every worker thread
    return *reaper;
}

void ChildReaper::add(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    m_children[pid] = Child{};
}

bool ChildReaper::tryReapLocked(pid_t pid, Child &child)
{
    if (child.reaped)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
        child.reaped = true;
        child.status = status;
    } else if (r < 0 && errno == ECHILD) {
        child.reaped = true;
        child.status = -1;
    }
    return child.reaped;
}

bool ChildReaper::isAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_children.find(pid);
        if (it != m_children.end())
            return !tryReapLocked(pid, it->second);
    }
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<int> ChildReaper::exitStatus(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    auto it = m_children.find(pid);
    if (it == m_children.end() || !tryReapLocked(pid, it->second))
        return std::nullopt;
    return it->second.status;
}

std::vector<pid_t> ChildReaper::reapAll()
{
    std::vector<pid_t> reaped;
    std::lock_guard lock(m_mutex);
    for (auto &[pid, child] : m_children)
        if (tryReapLocked(pid, child))
            reaped.push_back(pid);
    return reaped;
}

void ChildReaper::forget(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    auto it = m_children.find(pid);
    if (it != m_children.end() && it->second.reaped)
        m_children.erase(it);
}
