// The acceleration page's frame: what a language change leaves of the sidebar's
// footer, and the FAQ dialog's margin in a narrow window.
#include "screens_fixture.h"
#include "screens_support.h"

#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "screens/network_acceleration/network_acceleration_page.h"

#include <algorithm>

#include <QAbstractButton>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

// What a button's icon looks like: its name, its size and its pixels.
struct IconLook {
    QString name;
    QSize size;
    QImage image;
    bool operator==(const IconLook &) const = default;
};

IconLook iconLook(const QString &objectName)
{
    auto *button = screens::find<QAbstractButton>(objectName);
    if (!button)
        return {QStringLiteral("<no %1>").arg(objectName), {}, {}};
    return {button->property("iconName").toString(), button->iconSize(),
            button->icon().pixmap(button->iconSize()).toImage()};
}

} // namespace

TEST(AccelerationFrame, ALanguageChangeKeepsTheFooterAndEntryIconsTheBuilderMade)
{
    screens::setUpApp();
    ScriptedHost host;
    auto *page = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(page);
    screens::window();
    testenv::spin(100);
    const QStringList names{"settingsButton", "referralButton", "updateButton", "sidebarEntry_0", "sidebarEntry_4"};
    QList<IconLook> before;
    for (const QString &name : names)
        before.append(iconLook(name));
    // The update button's icon is white on its gradient, the settings icon 20 pixels.
    EXPECT_EQ(before[0].size, QSize(20, 20));
    EXPECT_EQ(before[2].name, "refresh");
    EXPECT_FALSE(before[2].image.isNull());

    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const QString english = screens::find<QPushButton>("settingsButton")->text();
    testenv::await(translations->changeLocale("zh_CN"));
    EXPECT_TRUE(testenv::waitUntil([&] { return screens::find<QPushButton>("settingsButton")->text() != english; }));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const IconLook after = iconLook(names[i]);
        EXPECT_EQ(after.name, before[i].name) << names[i].toStdString();
        EXPECT_EQ(after.size, before[i].size) << names[i].toStdString();
        EXPECT_TRUE(after.image == before[i].image) << names[i].toStdString();
    }
    testenv::await(translations->changeLocale("en_US"));
    EXPECT_TRUE(testenv::waitUntil([&] { return screens::find<QPushButton>("settingsButton")->text() == english; }));
    delete page;
}

// The page on screen follows a language change at once, not at the next visit.
TEST(AccelerationFrame, ALanguageChangeRebuildsThePageOnScreenInTheNewLanguage)
{
    screens::setUpApp();
    ScriptedHost host;
    auto *page = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(page);
    screens::window();
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const auto shownTexts = [&] {
        QStringList texts;
        if (page->currentPage())
            for (auto *label : page->currentPage()->findChildren<QLabel *>())
                if (label->isVisibleTo(page) && !label->text().isEmpty())
                    texts << label->text();
        return texts;
    };
    for (int index : {0, 1}) {
        screens::click(screens::find(QStringLiteral("sidebarEntry_%1").arg(index)));
        ASSERT_TRUE(testenv::waitUntil([&] { return page->selectedIndex() == index && !shownTexts().isEmpty(); }));
        const QStringList english = shownTexts();
        testenv::await(translations->changeLocale("zh_CN"));
        EXPECT_TRUE(testenv::waitUntil([&] {
            const QStringList now = shownTexts();
            return !now.isEmpty() && now != english
                   && std::any_of(now.cbegin(), now.cend(), [](const QString &text) {
                          return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
                      });
        })) << index << " " << shownTexts().join(" | ").toStdString();
        EXPECT_EQ(page->selectedIndex(), index);
        testenv::await(translations->changeLocale("en_US"));
        EXPECT_TRUE(testenv::waitUntil([&] { return shownTexts() == english; })) << index;
    }
    delete page;
}

TEST(AccelerationFrame, TheNarrowFaqFillsTheWindowWithItsContentTwentyFourPixelsIn)
{
    screens::setUpApp();
    ScriptedHost host;
    auto *page = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(page);
    QMainWindow *window = screens::window();
    window->resize(480, 760);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->isNarrow(); }));
    screens::click(screens::find("helpButton"));
    QWidget *faq = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] { return (faq = screens::find("FaqDialog")) && faq->isVisible(); }));
    testenv::spin(30);
    EXPECT_EQ(faq->size(), window->size());
    QFrame *divider = nullptr;
    for (auto *frame : faq->findChildren<QFrame *>())
        if (frame->frameShape() == QFrame::HLine)
            divider = frame;
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->x(), 24);
    EXPECT_EQ(divider->width(), faq->width() - 48);
    EXPECT_EQ(screens::find("faqContent")->geometry().right(), faq->width() - 24 - 1);
    engine::Dialogs::close(faq);
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
    delete page;
}
