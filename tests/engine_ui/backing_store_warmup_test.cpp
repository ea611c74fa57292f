#include "engine/backing_store_warmup.h"
#include "support/test_env.h"

#include <QBackingStore>
#include <QImage>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPainter>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A central widget that fills itself with one colour and counts its paints.
class Filled : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor(200, 30, 60));
        ++paints;
    }
};

const QImage *storeImage(QWidget *window)
{
    QBackingStore *store = window->backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    return device && device->devType() == QInternal::Image ? static_cast<const QImage *>(device) : nullptr;
}

struct Window {
    QMainWindow window;
    Filled *content = new Filled;
    explicit Window(QSize size)
    {
        window.resize(size);
        window.setCentralWidget(content);
    }
    bool showAndPaint()
    {
        window.show();
        return testenv::waitUntil([this] { return content->paints > 0; });
    }
    QColor centre() const
    {
        const QImage *image = storeImage(const_cast<QMainWindow *>(&window));
        return image ? image->pixelColor(image->rect().center()) : QColor();
    }
};

} // namespace

TEST(BackingStoreWarmUp, TheFirstPaintUsesTheStoreItMade)
{
    Window w(QSize(1100, 760));
    engine::BackingStoreWarmUp warmUp(&w.window);
    const QImage *made = storeImage(&w.window);
    ASSERT_NE(made, nullptr);
    const uchar *bits = made->constBits();
    EXPECT_EQ(made->size(), w.window.size() * w.window.devicePixelRatio());

    ASSERT_TRUE(w.showAndPaint());
    const QImage *painted = storeImage(&w.window);
    ASSERT_NE(painted, nullptr);
    EXPECT_EQ(painted->constBits(), bits);
    EXPECT_EQ(w.centre(), QColor(200, 30, 60));
}

// Whatever frees the store before the first paint first stops the worker; the
// sanitizer run sees a read of freed memory otherwise. The window is large, so
// that the worker is still reading when the change comes.
TEST(BackingStoreWarmUp, ChangesBeforeTheFirstPaintStopTheWorkerFirst)
{
    struct Case {
        const char *name;
        std::function<void(Window &, std::unique_ptr<engine::BackingStoreWarmUp> &)> change;
    };
    const Case cases[] = {
        {"new window flags", [](Window &w, auto &) { w.window.setWindowFlag(Qt::Tool); }},
        {"hidden and resized", [](Window &w, auto &) { w.window.hide(); w.window.resize(4200, 3200); }},
        {"shown", [](Window &, auto &) {}},
        {"warm-up gone first", [](Window &, auto &warmUp) { warmUp.reset(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Window w(QSize(4000, 3000));
        auto warmUp = std::make_unique<engine::BackingStoreWarmUp>(&w.window);
        c.change(w, warmUp);
        ASSERT_TRUE(w.showAndPaint());
        EXPECT_EQ(w.centre(), QColor(200, 30, 60));
    }
}
