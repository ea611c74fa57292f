#include "engine/backing_store_warmup.h"

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

namespace engine {

namespace {

// Pages mapped and read between two looks at the stop flag.
constexpr std::uintptr_t kPagesPerStep = 64;

void warmPages(std::uintptr_t first, std::uintptr_t last, std::uintptr_t page, const std::atomic<bool> &stop)
{
    const std::uintptr_t step = kPagesPerStep * page;
    for (std::uintptr_t at = first; at < last && !stop.load(std::memory_order_relaxed); at += step) {
        const std::uintptr_t end = std::min(last, at + step);
        // Mapping a page is not all of a first access's cost: on a virtual machine
        // the hypervisor's tables take as long again, and only an access from the
        // program itself pays that, which a read does as well as a write. Kernels
        // before 5.14 refuse the advice; the reads then map the pages as they go.
        madvise(reinterpret_cast<void *>(at), end - at, MADV_POPULATE_WRITE);
        for (std::uintptr_t p = at; p < end; p += page)
            (void)__atomic_load_n(reinterpret_cast<const unsigned char *>(p), __ATOMIC_RELAXED);
    }
}

} // namespace

BackingStoreWarmUp::BackingStoreWarmUp(QWidget *window)
    : m_window(window)
{
    if (!window || !window->isWindow())
        return;
    window->winId(); // a top-level's backing store comes with its native surface
    QBackingStore *store = window->backingStore();
    if (!store)
        return;
    // The first paint resizes the store only when the window's size differs, so
    // the store made here is the one it paints into.
    store->resize(window->size());
    QPaintDevice *device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return;
    const auto *image = static_cast<const QImage *>(device);
    if (image->isNull())
        return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(image->constBits());
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + static_cast<std::uintptr_t>(image->sizeInBytes())) & ~(page - 1);
    if (last <= first)
        return;
    window->installEventFilter(this);
    m_surface = window->windowHandle();
    if (m_surface)
        m_surface->installEventFilter(this);
    m_worker = SideThread([first, last, page, stop = &m_stop] { warmPages(first, last, page, *stop); });
}

BackingStoreWarmUp::~BackingStoreWarmUp() { stop(); }

void BackingStoreWarmUp::stop()
{
    m_stop.store(true, std::memory_order_relaxed);
    m_worker.join();
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_surface)
        m_surface->removeEventFilter(this);
}

bool BackingStoreWarmUp::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::ParentAboutToChange:
    case QEvent::Expose:
    case QEvent::PlatformSurface:
        stop();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace engine
