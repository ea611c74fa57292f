#include "host/helper_control/child_exit_watch.h"
#include "host/log_categories.h"

#include <QDebug>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

void signal(int eventFd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

} // namespace

ChildExitWatch::ChildExitWatch(std::function<void()> onEnded) : m_onEnded(std::move(onEnded))
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

ChildExitWatch::~ChildExitWatch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    signal(m_wake);
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_added)
        ::close(fd);
    ::close(m_wake);
}

void ChildExitWatch::add(pid_t pid)
{
    const int fd = pidfdOpen(pid);
    if (fd < 0) {
        // Already gone (or no pidfds here): whoever reaps looks at once.
        qCWarning(lcHostHelper).noquote() << QStringLiteral("Cannot watch PID %1: %2").arg(pid).arg(QString::fromLocal8Bit(std::strerror(errno)));
        m_onEnded();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_added.push_back(fd);
    }
    signal(m_wake);
}

void ChildExitWatch::run()
{
    pthread_setname_np(pthread_self(), "childexitwatch");
    std::vector<pollfd> fds{{m_wake, POLLIN, 0}};
    for (;;) {
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcHostHelper).noquote() << QStringLiteral("Child watch stopped: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                for (size_t i = 1; i < fds.size(); ++i)
                    ::close(fds[i].fd);
                return;
            }
            for (int fd : m_added)
                fds.push_back({fd, POLLIN, 0});
            m_added.clear();
        }
        bool ended = false;
        for (size_t i = 1; i < fds.size();) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + std::ptrdiff_t(i));
                ended = true;
            } else {
                fds[i].revents = 0;
                ++i;
            }
        }
        fds[0].revents = 0;
        if (ended)
            m_onEnded();
    }
}
