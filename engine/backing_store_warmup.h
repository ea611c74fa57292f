#pragma once
// A new window's first paint writes every page of its backing store, and the
// first access to each page is slow: a page fault, and on a virtual machine
// the hypervisor's own tables as well. For a 1100 by 760 window that is about
// 800 pages and over ten milliseconds of the UI thread before the first frame.
//
// This creates the window's native surface and its backing store at the
// window's size, and a worker maps the store's pages in and reads each once,
// while the UI thread builds the content. The worker never writes, so it cannot
// disturb a paint; it stops, and is joined, before anything could free the
// store: the window being shown, exposed, hidden, closed or re-parented (its
// flags changed), and this object going. A window resized before its first
// paint gets a new store, and the work is merely wasted.
#include "engine/side_thread.h"

#include <QObject>
#include <QPointer>
#include <atomic>

class QWidget;
class QWindow;

namespace engine {

class BackingStoreWarmUp : public QObject {
public:
    explicit BackingStoreWarmUp(QWidget *window);
    ~BackingStoreWarmUp() override;

    // Stops the worker where it is and joins it.
    void stop();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_surface;
    std::atomic<bool> m_stop{false};
    SideThread m_worker;
};

} // namespace engine
