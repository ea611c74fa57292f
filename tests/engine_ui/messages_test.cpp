#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = engine::AppHost::instance().window();
        window->resize(800, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    static QColor backgroundOf(QWidget *w) { return w->grab().toImage().pixelColor(2, 2); }

    QMainWindow *window = nullptr;
};

TEST_F(MessagesTest, BottomMessageSitsAtTheBottomAndGoesAfterFourSecondsUnlessGivenATime)
{
    QElapsedTimer clock;
    clock.start();
    QPointer<QWidget> message = engine::Messages::showBottomMessage("Saved");
    ASSERT_EQ(window->findChild<QWidget *>("bottomMessage"), message.data());
    EXPECT_EQ(message->findChild<QLabel *>("bottomMessageText")->text(), QStringLiteral("Saved"));
    EXPECT_EQ(message->geometry().bottom(), window->rect().bottom());
    EXPECT_EQ(message->width(), window->width());
    EXPECT_NE(backgroundOf(message), engine::AppTheme::current().error);

    testenv::spin(3500);
    EXPECT_FALSE(message.isNull());
    EXPECT_TRUE(testenv::waitUntil([&] { return message.isNull(); }, 3000));
    EXPECT_GE(clock.elapsed(), 4000);

    clock.restart();
    QPointer<QWidget> brief = engine::Messages::showBottomMessage("Copied", false, 1000);
    EXPECT_TRUE(testenv::waitUntil([&] { return brief.isNull(); }, 3000));
    EXPECT_GE(clock.elapsed(), 1000);
}

TEST_F(MessagesTest, ErrorsShowInTheThemeErrorColour)
{
    QWidget *message = engine::Messages::showBottomMessage("Failed", true);
    EXPECT_EQ(backgroundOf(message), engine::AppTheme::current().error);
}

TEST_F(MessagesTest, TitledMessageIsBoldLightGreyAndLastsThreeSeconds)
{
    QPointer<QWidget> message = engine::Messages::showTitledMessage("Update", "A new version is ready");
    auto *title = message->findChild<QLabel *>("titledMessageTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(message->findChild<QLabel *>("titledMessageText")->text(), QStringLiteral("A new version is ready"));
    EXPECT_EQ(backgroundOf(message), QColor(0xEE, 0xEE, 0xEE));
    testenv::spin(2500);
    EXPECT_FALSE(message.isNull());
    EXPECT_TRUE(testenv::waitUntil([&] { return message.isNull(); }, 2000));

    QWidget *coloured = engine::Messages::showTitledMessage("Note", "Text", QColor(0x20, 0x60, 0xA0));
    EXPECT_EQ(backgroundOf(coloured), QColor(0x20, 0x60, 0xA0));
}

TEST_F(MessagesTest, ANewMessageReplacesTheOldOne)
{
    QPointer<QWidget> first = engine::Messages::showBottomMessage("one");
    QPointer<QWidget> second = engine::Messages::showBottomMessage("two");
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(second.isNull());
    engine::Messages::clearAll();
    EXPECT_TRUE(second.isNull());
}

TEST_F(MessagesTest, ToastIsCentredNearTheBottom)
{
    QWidget *toast = engine::Messages::showToast("Copied");
    EXPECT_EQ(toast->objectName(), QStringLiteral("toast"));
    EXPECT_EQ(toast->findChild<QLabel *>("toastText")->text(), QStringLiteral("Copied"));
    EXPECT_NEAR(toast->geometry().center().x(), window->rect().center().x(), 1);
    EXPECT_GT(toast->geometry().top(), window->height() / 2);
    EXPECT_LT(toast->geometry().bottom(), window->rect().bottom());
}

TEST_F(MessagesTest, AnIconLeadsTheTextInTheMessageTextColour)
{
    QPixmap shape(16, 16);
    shape.fill(Qt::black);
    QWidget *toast = engine::Messages::showToast("Copied", engine::kToastMs, shape);
    auto *text = toast->findChild<QLabel *>("toastText");
    auto *icon = toast->findChild<QWidget *>("toastTextIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Copied"));
    EXPECT_LT(icon->geometry().right(), text->geometry().left());
    // Restyled like the copy messages: the icon follows the new text colour.
    toast->setStyleSheet(QStringLiteral("QFrame#toast { background-color: #2060A0; } QLabel { color: #FFFFFF; }"));
    EXPECT_EQ(icon->grab().toImage().pixelColor(8, 8), QColor(Qt::white));

    // An empty title gives way to the icon before the text.
    QWidget *titled = engine::Messages::showTitledMessage(QString(), "Command copied", QColor(0x20, 0x60, 0xA0),
                                                          engine::kTitledMessageMs, shape);
    EXPECT_EQ(titled->findChild<QLabel *>("titledMessageTitle"), nullptr);
    EXPECT_NE(titled->findChild<QWidget *>("titledMessageTextIcon"), nullptr);
    engine::Messages::clearAll();
}

// A message at the foot never covers the buttons of the dialog under it (an error
// over a rule editor's Clear and Save): it rises above those it would cover and
// keeps the window's foot when the dialog's buttons are out of its way.
TEST_F(MessagesTest, ABottomMessageRisesAboveTheButtonsOfTheDialogUnderIt)
{
    struct Row {
        const char *what;
        bool dialog, fillWindow;
        bool risen;
    } rows[] = {
        {"no dialog", false, false, false},
        {"a dialog filling the window, its buttons along the foot", true, true, true},
        {"a small dialog, its buttons far above the foot", true, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QPointer<QWidget> dialog;
        QPushButton *save = nullptr;
        if (row.dialog) {
            dialog = new QWidget;
            dialog->setObjectName(QStringLiteral("footButtonsDialog"));
            auto *layout = new QVBoxLayout(dialog);
            layout->addStretch();
            save = new QPushButton(QStringLiteral("Save"), dialog);
            layout->addWidget(save);
            dialog->resize(300, 200);
            engine::DialogOptions options;
            options.fillWindow = row.fillWindow;
            engine::Dialogs::show(dialog, options);
            const int height = row.fillWindow ? window->height() : 200;
            ASSERT_TRUE(testenv::waitUntil([&] { return save->isVisible() && dialog->height() == height; }))
                << dialog->height();
        }
        QWidget *message = engine::Messages::showBottomMessage("The rule file is too large", true);
        ASSERT_TRUE(testenv::waitUntil([&] { return message->isVisible(); }));
        EXPECT_EQ(message->width(), window->width());
        if (save) {
            const QRect button(save->mapTo(window, QPoint(0, 0)), save->size());
            EXPECT_FALSE(message->geometry().intersects(button)) << "the message covers the dialog's button";
        }
        if (row.risen)
            EXPECT_LT(message->geometry().bottom(), window->rect().bottom());
        else
            EXPECT_EQ(message->geometry().bottom(), window->rect().bottom());
        engine::Messages::clearAll();
        if (dialog)
            engine::Dialogs::close(dialog);
        ASSERT_TRUE(testenv::waitUntil([&] { return engine::Dialogs::openCount() == 0; }));
    }
}

} // namespace
