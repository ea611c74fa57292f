#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = engine::AppHost::instance().window();
        window->resize(900, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // A dialog with an "OK" button that closes it with the result "ok".
    static QWidget *makeDialog(QSize size = QSize(300, 200))
    {
        auto *dialog = new QWidget;
        dialog->setObjectName("testDialog");
        auto *ok = new QPushButton("OK", dialog);
        ok->setObjectName("okButton");
        (new QVBoxLayout(dialog))->addWidget(ok);
        QObject::connect(ok, &QPushButton::clicked, dialog, [ok] { engine::Dialogs::close(ok, "ok"); });
        dialog->resize(size);
        return dialog;
    }

    QMainWindow *window = nullptr;
};

TEST_F(DialogsTest, AButtonInsideClosesWithItsResult)
{
    QWidget *dialog = makeDialog();
    auto task = engine::Dialogs::show(dialog);
    ASSERT_TRUE(engine::Dialogs::isOpen(dialog));
    EXPECT_EQ(dialog->size(), QSize(300, 200));
    EXPECT_EQ(dialog->geometry().center(), window->rect().center());

    QTest::mouseClick(dialog->findChild<QPushButton *>("okButton"), Qt::LeftButton);
    EXPECT_EQ(QCoro::waitFor(task), QVariant("ok"));
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
}

TEST_F(DialogsTest, AFixedWidthDialogGivesWayToANarrowWindowAndTakesItsWidthBack)
{
    QWidget *dialog = makeDialog();
    dialog->setFixedWidth(600);
    auto task = engine::Dialogs::show(dialog);
    EXPECT_EQ(dialog->width(), 600);
    window->resize(480, 700);
    ASSERT_TRUE(testenv::waitUntil([&] { return window->width() == 480; }));
    EXPECT_TRUE(window->rect().contains(dialog->geometry())) << dialog->geometry().width();
    window->resize(900, 700);
    ASSERT_TRUE(testenv::waitUntil([&] { return window->width() == 900; }));
    EXPECT_EQ(dialog->width(), 600);
    // Its own minimum is back: the dialog is again as wide as it was made.
    EXPECT_EQ(dialog->minimumWidth(), 600);
    engine::Dialogs::close(dialog);

    // A dialog of a fixed size in a window too small both ways gets its minimum
    // back in a larger window, and one it sets itself meanwhile is kept.
    window->resize(500, 360);
    ASSERT_TRUE(testenv::waitUntil([&] { return window->width() == 500; }));
    QWidget *fixed = makeDialog();
    fixed->setFixedSize(640, 480);
    auto fixedTask = engine::Dialogs::show(fixed);
    testenv::drainEvents();
    EXPECT_TRUE(window->rect().contains(fixed->geometry()));
    EXPECT_LT(fixed->minimumWidth(), 640);
    window->resize(900, 700);
    ASSERT_TRUE(testenv::waitUntil([&] { return window->width() == 900; }));
    EXPECT_EQ(fixed->minimumSize(), QSize(640, 480));
    EXPECT_EQ(fixed->size(), QSize(640, 480));
    fixed->setMinimumSize(700, 500);
    window->resize(880, 700);
    ASSERT_TRUE(testenv::waitUntil([&] { return window->width() == 880; }));
    EXPECT_EQ(fixed->minimumSize(), QSize(700, 500));
    engine::Dialogs::close(fixed);

    // Opened in a window already too narrow for it.
    window->resize(480, 700);
    ASSERT_TRUE(testenv::waitUntil([&] { return window->width() == 480; }));
    // Never resized, its natural size is its size hint, narrower than its
    // fixed width: it is centred at the width it takes.
    auto *late = new QWidget;
    (new QVBoxLayout(late))->addWidget(new QPushButton("OK", late));
    late->setFixedWidth(600);
    auto lateTask = engine::Dialogs::show(late);
    testenv::drainEvents();
    EXPECT_TRUE(window->rect().contains(late->geometry())) << late->geometry().x() << " " << late->geometry().width();
    EXPECT_EQ(late->geometry().center().x(), window->rect().center().x());
    engine::Dialogs::close(late);
}

TEST_F(DialogsTest, AFixedWidthDialogOfWrappedTextIsAsTallAsItsTextAtThatWidth)
{
    // The size hint measures wrapped text at a width of its own guess, far
    // narrower than 400: the dialog came out taller, with gaps between the lines.
    auto *dialog = new QWidget;
    auto *column = new QVBoxLayout(dialog);
    auto *text = new QLabel(QStringLiteral("You can now connect through residential addresses, chosen by country.\n\n"
                                           "Residential exits are accepted by more sites and look like ordinary home users."),
                            dialog);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addWidget(new QPushButton("OK", dialog));
    dialog->setFixedWidth(400);
    ASSERT_GT(dialog->sizeHint().height(), dialog->heightForWidth(400));
    auto task = engine::Dialogs::show(dialog);
    testenv::drainEvents();
    EXPECT_EQ(dialog->width(), 400);
    // The layout's own minimum may ask for a few pixels more than the text needs.
    EXPECT_EQ(dialog->height(), std::max(dialog->heightForWidth(400), dialog->minimumHeight()));
    EXPECT_LT(dialog->height(), dialog->sizeHint().height());
    // A window too low for the text still holds the whole dialog.
    window->resize(900, 120);
    ASSERT_TRUE(testenv::waitUntil([&] { return window->height() == 120; }));
    EXPECT_TRUE(window->rect().contains(dialog->geometry())) << dialog->geometry().height();
    engine::Dialogs::close(dialog);
}


// A key as the user types it: to whatever has the focus.
void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
}

// The window behind dialogs: a field that has the focus and a button after it.
struct Behind {
    explicit Behind(QMainWindow *window)
    {
        page = new QWidget;
        field = new QLineEdit(page);
        field->setObjectName("behindField");
        button = new QPushButton("Behind", page);
        QObject::connect(button, &QPushButton::clicked, [this] { ++pressed; });
        auto *layout = new QVBoxLayout(page);
        layout->addWidget(field);
        layout->addWidget(button);
        window->setCentralWidget(page);
        window->activateWindow();
        field->setFocus();
    }
    ~Behind() { delete page; }
    QWidget *page;
    QLineEdit *field;
    QPushButton *button;
    int pressed = 0;
};

// A dialog of a field and two buttons, "Cancel" and the default "OK".
QWidget *makeFormDialog(const QString &name)
{
    auto *dialog = new QWidget;
    dialog->setObjectName(name);
    auto *layout = new QVBoxLayout(dialog);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(name + "Field");
    layout->addWidget(field);
    for (const char *text : {"Cancel", "OK"}) {
        auto *button = new QPushButton(QString::fromLatin1(text), dialog);
        button->setObjectName(name + text);
        button->setDefault(QString::fromLatin1(text) == "OK");
        const QString result = QString::fromLatin1(text);
        QObject::connect(button, &QPushButton::clicked, dialog, [button, result] { engine::Dialogs::close(button, result); });
        layout->addWidget(button);
    }
    dialog->resize(300, 200);
    return dialog;
}

TEST_F(DialogsTest, TabGoesRoundTheDialogOnTopAndFocusComesBackWhenItCloses)
{
    Behind behind(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(testenv::waitUntil([&] { return behind.field->hasFocus(); }));
    QWidget *lower = makeFormDialog("lower");
    auto lowerTask = engine::Dialogs::show(lower);
    typeKey(Qt::Key_Tab);
    QWidget *lowerFocus = QApplication::focusWidget();
    ASSERT_TRUE(lower->isAncestorOf(lowerFocus));
    QWidget *upper = makeFormDialog("upper");
    auto upperTask = engine::Dialogs::show(upper);

    // Both ways, further than the dialog has widgets: the focus never leaves the dialog on top.
    QStringList visited;
    for (Qt::KeyboardModifiers direction : {Qt::NoModifier, Qt::ShiftModifier}) {
        for (int i = 0; i < 7; ++i) {
            typeKey(Qt::Key_Tab, direction);
            QWidget *now = QApplication::focusWidget();
            ASSERT_TRUE(upper->isAncestorOf(now)) << i << " " << (now ? now->objectName().toStdString() : "none");
            visited << now->objectName();
        }
    }
    EXPECT_TRUE(visited.contains("upperField") && visited.contains("upperCancel") && visited.contains("upperOK"))
        << visited.join(' ').toStdString();
    // Space goes to the dialog's field, not to a button behind.
    upper->findChild<QWidget *>("upperField")->setFocus();
    typeKey(Qt::Key_Space);
    EXPECT_EQ(behind.pressed, 0);

    // Something behind taking the focus gives it back to the dialog on top, so Escape still closes it.
    behind.field->setFocus();
    EXPECT_FALSE(behind.field->hasFocus());
    typeKey(Qt::Key_Escape);
    EXPECT_EQ(QCoro::waitFor(upperTask), QVariant());
    EXPECT_TRUE(engine::Dialogs::isOpen(lower));
    EXPECT_EQ(QApplication::focusWidget(), lowerFocus);
    typeKey(Qt::Key_Escape);
    EXPECT_EQ(QCoro::waitFor(lowerTask), QVariant());
    EXPECT_TRUE(behind.field->hasFocus());
    window->takeCentralWidget();
}

TEST_F(DialogsTest, EnterPressesTheFocusedButtonElseTheDefaultOne)
{
    Behind behind(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    struct Case {
        const char *name;
        const char *focus; // the widget of the dialog that has the focus, or none for the dialog itself
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QVariant result;
    };
    const QList<Case> cases{
        {"returnOnTheDialog", nullptr, Qt::Key_Return, Qt::NoModifier, "OK"},
        {"keypadEnterOnTheDialog", nullptr, Qt::Key_Enter, Qt::KeypadModifier, "OK"},
        {"returnInTheField", "Field", Qt::Key_Return, Qt::NoModifier, "OK"},
        {"keypadEnterInTheField", "Field", Qt::Key_Enter, Qt::KeypadModifier, "OK"},
        {"returnOnCancel", "Cancel", Qt::Key_Return, Qt::NoModifier, "Cancel"},
    };
    for (const Case &c : cases) {
        QWidget *dialog = makeFormDialog("form");
        auto task = engine::Dialogs::show(dialog);
        if (c.focus)
            dialog->findChild<QWidget *>(QStringLiteral("form") + QString::fromLatin1(c.focus))->setFocus();
        typeKey(c.key, c.modifiers);
        EXPECT_TRUE(testenv::waitUntil([&] { return !engine::Dialogs::isOpen(dialog); })) << c.name;
        if (engine::Dialogs::isOpen(dialog))
            engine::Dialogs::close(dialog);
        EXPECT_EQ(QCoro::waitFor(task), c.result) << c.name;
        EXPECT_EQ(behind.pressed, 0) << c.name;
    }
    window->takeCentralWidget();
}

struct BarrierCase {
    bool dismissible;
    bool closesOnOutsideClick;
};

class DialogBarrierTest : public DialogsTest, public ::testing::WithParamInterface<BarrierCase> {};

TEST_P(DialogBarrierTest, TapOutsideAndEscapeFollowTheBarrier)
{
    const BarrierCase c = GetParam();
    QWidget *dialog = makeDialog();
    engine::DialogOptions options;
    options.barrierDismissible = c.dismissible;
    options.dismissResult = "dismissed";
    auto task = engine::Dialogs::show(dialog, options);
    QWidget *barrier = window->findChild<QWidget *>("dialogBarrier");
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(barrier->geometry(), window->rect());

    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(barrier, Qt::Key_Escape);
    testenv::drainEvents();
    testenv::waitUntil([&] { return engine::Dialogs::isOpen(dialog) == !c.closesOnOutsideClick; }, 10000);
    EXPECT_EQ(engine::Dialogs::isOpen(dialog), !c.closesOnOutsideClick);
    // A click on the dialog itself never dismisses it.
    if (!c.closesOnOutsideClick) {
        QTest::mouseClick(barrier, Qt::LeftButton, {}, dialog->geometry().topLeft() + QPoint(3, 3));
        EXPECT_TRUE(engine::Dialogs::isOpen(dialog));
        EXPECT_TRUE(engine::Dialogs::close(dialog, "closed"));
    }
    EXPECT_EQ(QCoro::waitFor(task), QVariant(c.closesOnOutsideClick ? "dismissed" : "closed"));
}

INSTANTIATE_TEST_SUITE_P(Barrier, DialogBarrierTest,
                         ::testing::Values(BarrierCase{true, true}, BarrierCase{false, false}),
                         [](const auto &info) { return info.param.dismissible ? "Dismissible" : "NotDismissible"; });

TEST_F(DialogsTest, LayoutRuleFillsNarrowWindowsAndLocksTheBarrier)
{
    struct Case {
        int width;
        bool fill;
        bool dismissible;
    };
    for (const Case c : {Case{599, true, false}, Case{600, false, true}, Case{1024, false, true}}) {
        const engine::DialogLayout layout = engine::Dialogs::layoutFor(c.width, QSize(400, 300));
        EXPECT_EQ(layout.fillWindow, c.fill) << c.width;
        EXPECT_EQ(layout.barrierDismissible, c.dismissible) << c.width;
    }

    window->resize(500, 600);
    ASSERT_TRUE(testenv::waitUntil([&] { return window->size() == QSize(500, 600); }));
    QWidget *dialog = makeDialog();
    auto task = engine::Dialogs::show(dialog, engine::Dialogs::applyLayout(dialog, QSize(400, 300)));
    EXPECT_EQ(dialog->geometry(), window->rect());
    QTest::mouseClick(engine::Dialogs::barrierOf(dialog), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_TRUE(engine::Dialogs::isOpen(dialog));
    // A filling dialog follows the window.
    window->resize(560, 640);
    EXPECT_EQ(dialog->geometry(), window->rect());
    engine::Dialogs::close(dialog);
    EXPECT_EQ(QCoro::waitFor(task), QVariant());
}

TEST_F(DialogsTest, LoadingDialogIgnoresTapsOutside)
{
    engine::Dialogs::showLoading();
    engine::Dialogs::showLoading(); // one at a time
    EXPECT_EQ(engine::Dialogs::openCount(), 1);
    QWidget *loading = window->findChild<QWidget *>("loadingDialog");
    ASSERT_NE(loading, nullptr);
    EXPECT_NE(loading->findChild<QWidget *>("loadingSpinner"), nullptr);

    QTest::mouseClick(engine::Dialogs::barrierOf(loading), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::keyClick(engine::Dialogs::barrierOf(loading), Qt::Key_Escape);
    EXPECT_TRUE(engine::Dialogs::isLoadingShown());

    engine::Dialogs::hideLoading();
    EXPECT_FALSE(engine::Dialogs::isLoadingShown());
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
}

TEST_F(DialogsTest, ClosingTheWindowEndsAnAwaitedDialog)
{
    QWidget *dialog = makeDialog();
    engine::DialogOptions options;
    options.dismissResult = 7;
    auto task = engine::Dialogs::show(dialog, options);
    delete window;
    EXPECT_EQ(QCoro::waitFor(task), QVariant(7));
}

} // namespace
