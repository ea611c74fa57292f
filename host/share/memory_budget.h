#pragma once
// Memory that the requests under way share: what one takes for a body it
// holds, for reading it and for the reply it builds counts against one bound,
// so however many peers ask at once the process stays within it. A request
// that finds too little left is answered 503 and builds nothing.
#include <QtGlobal>

#include <atomic>
#include <utility>

namespace share {

class MemoryBudget {
public:
    explicit MemoryBudget(qint64 bytes) : m_limit(bytes) {}
    void setLimit(qint64 bytes) { m_limit = bytes; }
    qint64 limit() const { return m_limit; }
    qint64 inUse() const { return m_used; }

    bool take(qint64 bytes)
    {
        qint64 used = m_used.load();
        do {
            if (used + bytes > m_limit)
                return false;
        } while (!m_used.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void giveBack(qint64 bytes) { m_used -= bytes; }

private:
    std::atomic<qint64> m_limit;
    std::atomic<qint64> m_used{0};
};

// Bytes held of a budget until the holder ends or gives them on.
class MemoryShare {
public:
    explicit MemoryShare(MemoryBudget *budget = nullptr) : m_budget(budget) {}
    ~MemoryShare() { release(); }
    MemoryShare(MemoryShare &&other) noexcept : m_budget(other.m_budget), m_held(std::exchange(other.m_held, 0)) {}
    MemoryShare &operator=(MemoryShare &&other) noexcept
    {
        if (this != &other) {
            release();
            m_budget = other.m_budget;
            m_held = std::exchange(other.m_held, 0);
        }
        return *this;
    }
    MemoryShare(const MemoryShare &) = delete;
    MemoryShare &operator=(const MemoryShare &) = delete;

    // Holds bytes more; false, holding what it held, when the budget has not that much left.
    bool grow(qint64 bytes)
    {
        if (bytes <= 0 || !m_budget)
            return true;
        if (!m_budget->take(bytes))
            return false;
        m_held += bytes;
        return true;
    }
    void release()
    {
        if (m_budget && m_held > 0)
            m_budget->giveBack(m_held);
        m_held = 0;
    }
    qint64 held() const { return m_held; }

private:
    MemoryBudget *m_budget;
    qint64 m_held = 0;
};

} // namespace share
