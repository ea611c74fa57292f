#pragma once
// Keeps every thread of Qt's global pool busy until released: work sent there
// waits, so what a caller does on its own thread shows before any of it.
#include <QSemaphore>
#include <QThreadPool>

namespace testenv {

class HeldPool {
public:
    HeldPool() : m_count(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_count; ++i)
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_go.acquire();
            });
        m_started.acquire(m_count);
    }
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;
    ~HeldPool()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
    }
    void release()
    {
        m_go.release(m_count);
        m_count = 0;
    }

private:
    int m_count;
    QSemaphore m_started;
    QSemaphore m_go;
};

} // namespace testenv
