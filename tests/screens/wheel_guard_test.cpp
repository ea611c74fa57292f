// The mouse wheel over the network settings: a drop-down changes no setting,
// with or without focus, and the page scrolls instead; spin boxes and sliders
// take the wheel once focused.
#include "engine/wheel_guard.h"
#include "screens/network_acceleration/subpages/accelerator_settings_page.h"
#include "screens_fixture.h"
#include "screens_support.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// One notch down, as the window system delivers it: spontaneous, so Qt gives
// wheel focus and hands an ignored turn on to the parents (sendEvent would make
// it a synthesized one, which stays where it is sent).
void turnWheel(QWidget *widget)
{
    const QPointF at = QRectF(widget->rect()).center();
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(widget, &wheel);
}

} // namespace

TEST(WheelGuard, ADropDownFocusedOrNotChangesNoSettingAndThePageScrolls)
{
    engine::WheelGuard::install();
    ScriptedHost host;
    AppSetting::setUserStringConfig("tun_dns_proxy_type", "udp");
    screens::setUpApp();
    auto *page = new AcceleratorSettingsPage;
    engine::AppHost::instance().runApp(page);
    screens::window()->resize(1000, 500);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->loaded(); }, 10000));
    auto *choice = screens::find<QComboBox>("tun_dns_proxy_typeChoice");
    auto *scroll = screens::find<QScrollArea>("settingsScroll");
    ASSERT_NE(choice, nullptr);
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the page must be taller than the window";
    EXPECT_EQ(choice->focusPolicy(), Qt::StrongFocus) << "click focus, not wheel focus";
    const int index = choice->currentIndex();
    const int scrolled = scroll->verticalScrollBar()->value();

    turnWheel(choice);
    EXPECT_EQ(choice->currentIndex(), index);
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_dns_proxy_type", ""), "udp");
    EXPECT_FALSE(choice->hasFocus());
    EXPECT_GT(scroll->verticalScrollBar()->value(), scrolled) << "the turn went to the page";

    // Focused, as a click that picked an entry leaves it, a turn still picks nothing.
    choice->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(testenv::waitUntil([&] { return choice->hasFocus(); }));
    const int before = scroll->verticalScrollBar()->value();
    turnWheel(choice);
    EXPECT_EQ(choice->currentIndex(), index);
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_dns_proxy_type", ""), "udp");
    EXPECT_GT(scroll->verticalScrollBar()->value(), before) << "the turn went to the page";
    // The keys still change it.
    QTest::keyClick(choice, index > 0 ? Qt::Key_Up : Qt::Key_Down);
    EXPECT_NE(choice->currentIndex(), index);
    delete page;
    AppSetting::removeUserConfig("tun_dns_proxy_type");
}

TEST(WheelGuard, SpinBoxesAndSlidersWaitForFocusAndScrollBarsDoNot)
{
    engine::WheelGuard::install();
    QWidget window;
    auto *other = new QLineEdit(&window);
    auto *spin = new QSpinBox(&window);
    spin->setRange(0, 10);
    spin->setValue(5);
    auto *slider = new QSlider(Qt::Horizontal, &window);
    slider->setRange(0, 10);
    slider->setValue(5);
    auto *bar = new QScrollBar(Qt::Vertical, &window);
    bar->setRange(0, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(testenv::waitUntil([&] { return window.isActiveWindow(); }));
    other->setFocus();
    turnWheel(spin);
    turnWheel(slider);
    turnWheel(bar);
    EXPECT_EQ(spin->value(), 5);
    EXPECT_EQ(slider->value(), 5);
    EXPECT_GT(bar->value(), 0);
    spin->setFocus();
    turnWheel(spin);
    EXPECT_EQ(spin->value(), 4);
}
