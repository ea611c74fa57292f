#pragma once
// Listeners of a plug-in's events: not owned, each added once, and safe to add
// or remove while they are being told.
#include "engine/export.h"
#include <algorithm>
#include <vector>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

template <typename Listener>
class ListenerList {
public:
    void add(Listener *listener)
    {
        if (listener && !contains(listener))
            m_listeners.push_back(listener);
    }
    void remove(Listener *listener)
    {
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    }
    bool contains(Listener *listener) const
    {
        return std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
    }

    template <typename Fn>
    void notify(Fn fn) const
    {
        const auto snapshot = m_listeners;
        for (Listener *l : snapshot)
            if (contains(l)) // skips one removed by an earlier listener
                fn(l);
    }

private:
    std::vector<Listener *> m_listeners;
};

} // namespace engine

QUORVIX_ENGINE_API_END
