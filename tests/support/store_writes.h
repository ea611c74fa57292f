#pragma once
// Counts how often the preference store's file is written while it lives: every
// save puts a whole new file in place under the file's name (a rename over the
// old one, or a link when there was none), which inotify reports as one event
// of the folder under that name.
#include "engine/preferences.h"

#include <QByteArray>
#include <QFileInfo>
#include <QDir>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace testenv {

class StoreWrites {
public:
    StoreWrites()
    {
        const QFileInfo file(engine::Preferences::instance().filePath());
        QDir().mkpath(file.path());
        m_name = QFile::encodeName(file.fileName());
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(file.path()).constData(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE);
    }
    ~StoreWrites()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StoreWrites(const StoreWrites &) = delete;
    StoreWrites &operator=(const StoreWrites &) = delete;

    bool watching() const { return m_fd >= 0; }

    // Writes of the store's file since the last call.
    int take()
    {
        int writes = 0;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // The name is padded with zeros up to the event's length.
                if (event->len > 0 && QByteArray(event->name) == m_name)
                    ++writes;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return writes;
    }

private:
    int m_fd = -1;
    QByteArray m_name;
};

} // namespace testenv
