// Every dialog of the screen walk (dialog_walk.h, screen_walk.h), in the light
// and the dark theme, from the keyboard alone. A dialog that joins the walk is
// checked here without a line of its own:
// - it opens with the focus in a field, else on its default button, else (it
//   has neither) on a control of it (one without a control, a progress
//   dialog, keeps it on its barrier);
// - Tab goes round its controls without leaving it, and each one is drawn
//   differently focused than unfocused: enough of the pixels around it differ
//   by a contrast of at least 3:1 from what is there without the focus;
// - Enter presses its default button (or the button that has the focus)
//   exactly once and no other button; that button is never a destructive one;
// - opened again, Escape closes it.
// On every screen of the walk, each control that Tab reaches (the sidebar's
// entries, the status button, the tiles) is drawn differently focused too.
#include "controllers/theme_controller.h"
#include "dialog_walk.h"
#include "engine/dialogs.h"
#include "engine/messages.h"
#include "real_host_fixture.h"
#include "screens/network_acceleration/subpages/accelerator_settings_page.h"
#include "screens/network_acceleration/subpages/control_panel_status_button.h"
#include "screens/network_acceleration/subpages/rule_editor_app_tab.h"
#include "screens/network_acceleration/subpages/rule_editor_page.h"
#include "screens/settings/settings_dialog.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The dialog on top: the child of the last barrier shown.
QWidget *topDialog()
{
    const QObjectList &children = walk::window()->children();
    for (qsizetype i = children.size() - 1; i >= 0; --i) {
        auto *barrier = qobject_cast<QWidget *>(children.at(i));
        if (!barrier || barrier->objectName() != QLatin1String("dialogBarrier") || barrier->isHidden())
            continue;
        for (QWidget *child : barrier->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisible() && child->objectName() != QLatin1String("focusRing"))
                return child;
    }
    return nullptr;
}

QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    QString text;
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        text = QStringLiteral(" \"%1\"").arg(b->text().left(30));
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName() + text;
}

using Round = QList<QPointer<QWidget>>;

// The controls Tab visits from the focus now, in order, until it comes back
// (a page that rebuilds meanwhile takes some with it).
Round tabRound(QWidget *dialog, QString *escaped)
{
    Round round;
    const QPointer<QWidget> start = QApplication::focusWidget();
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Tab);
        walk::turns(2);
        QWidget *now = QApplication::focusWidget();
        if (!now || !dialog->isAncestorOf(now)) {
            *escaped = describe(now);
            return round;
        }
        if (now == start || round.contains(now))
            break;
        round.append(now);
    }
    if (start)
        round.prepend(start);
    return round;
}

double luminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Scrolls w into sight, as Tab does.
void reveal(QWidget *w)
{
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(p); scroll && scroll->widget() && scroll->widget()->isAncestorOf(w))
            scroll->ensureWidgetVisible(w);
}

// The window's pixels around w (a ring outside it is in the picture).
QImage around(QWidget *w)
{
    const QRect rect = QRect(w->mapTo(walk::window(), QPoint()), w->size()).adjusted(-6, -6, 6, 6) & walk::window()->rect();
    return walk::window()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
}

// How many pixels of the two pictures differ by a contrast of at least 3:1.
int contrastingPixels(const QImage &focused, const QImage &plain)
{
    if (focused.size() != plain.size())
        return 0;
    int count = 0;
    for (int y = 0; y < focused.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(focused.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(plain.constScanLine(y));
        for (int x = 0; x < focused.width(); ++x)
            if (a[x] != b[x] && contrast(a[x], b[x]) >= 3.0)
                ++count;
    }
    return count;
}

// The share of the button's pixels in the theme's primary colour: the filled look
// of the button that Enter presses.
double primaryShare(QWidget *button)
{
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb primary = engine::AppTheme::current().primary.rgb();
    qint64 same = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            same += std::abs(qRed(line[x]) - qRed(primary)) + std::abs(qGreen(line[x]) - qGreen(primary))
                        + std::abs(qBlue(line[x]) - qBlue(primary))
                    < 24;
    }
    return image.isNull() ? 0 : double(same) / (double(image.width()) * image.height());
}

// Where w stands as a page reads: in the page's header, in its scrolled content
// (where the content puts it, however far it is scrolled) or below it.
struct Place {
    int region;
    QRect rect;
};

Place placeOf(QWidget *w, QWidget *page, QScrollArea *scroll)
{
    if (scroll && scroll->widget() && scroll->widget()->isAncestorOf(w))
        return {1, QRect(w->mapTo(scroll->widget(), QPoint()), w->size())};
    if (w == scroll)
        return {1, QRect(0, -1, 1, 1)};
    const QRect rect(w->mapTo(page, QPoint()), w->size());
    return {scroll && rect.top() >= scroll->geometry().bottom() ? 2 : 0, rect};
}

// b comes after a in reading order: further down, or on a's row and to its right.
bool readsAfter(const Place &a, const Place &b)
{
    if (a.region != b.region)
        return b.region > a.region;
    const bool sameRow = b.rect.top() < a.rect.bottom() && a.rect.top() < b.rect.bottom();
    return sameRow ? b.rect.left() > a.rect.left() : b.rect.top() > a.rect.top();
}

bool stopsTab(const QWidget *w) { return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy(); }

// The settings dialog opens on the first control of the page it shows, as the page reads.
QWidget *firstSettingsControl(QWidget *dialog)
{
    auto *area = dialog->findChild<QWidget *>(QStringLiteral("settingsPageArea"));
    if (!area)
        return nullptr;
    QWidget *first = nullptr;
    QRect at;
    for (QWidget *w : area->findChildren<QWidget *>()) {
        if (!stopsTab(w) || qobject_cast<QScrollArea *>(w))
            continue;
        const QRect rect(w->mapTo(area, QPoint()), w->size());
        const bool sameRow = rect.top() < at.bottom() && at.top() < rect.bottom();
        if (!first || (sameRow ? rect.left() < at.left() : rect.top() < at.top())) {
            first = w;
            at = rect;
        }
    }
    return first;
}

// The texts of actions that cannot be undone, in the language shown.
bool readsDestructive(const QAbstractButton *button)
{
    if (engine::Dialogs::isDestructive(button))
        return true;
    static const char *keys[] = {"common.actions.delete", "serverselectionpage.delete_current", "serverselectionpage.delete_all",
                                 "settings.userpage.sign_out", "settings.userpage.logout", "network_acceleration.rule_editor_page.delete",
                                 "network_acceleration_fix.rule_editor_page.restore", "network_acceleration_fix.advanced_rules_page.clear_confirm",
                                 "network_acceleration.accelerator_settings.reset_defaults"};
    for (const char *key : keys)
        if (button->text().startsWith(engine::tr(QString::fromLatin1(key))))
            return true;
    return false;
}

class KeyboardVisitor {
public:
    explicit KeyboardVisitor(QString theme) : m_theme(std::move(theme)) {}

    void operator()(const QString &name)
    {
        // A message that an earlier visit left (a dialog's "Cleared") lies over the
        // controls at the window's foot, their focus rings too.
        engine::Messages::clearAll();
        QWidget *dialog = topDialog();
        if (!dialog) {
            screen(name);
            return;
        }
        ++m_dialogs;
        const std::string where = (name + QLatin1Char(' ') + m_theme).toStdString();
        if (m_again == name) {
            m_again.clear();
            escapeCloses(dialog, where);
            return;
        }
        QPointer<QWidget> initial = QApplication::focusWidget();
        // A dialog without a control (a progress one) keeps the focus on its barrier.
        if (initial == engine::Dialogs::barrierOf(dialog) && engine::Dialogs::initialFocus(dialog) == nullptr)
            return;
        if (!qEnvironmentVariableIsEmpty("QUORVIX_SHOT_DIR"))
            printf("%s: %s opens on %s\n", where.c_str(), qPrintable(describe(dialog)), qPrintable(describe(initial)));
        ASSERT_TRUE(initial && dialog->isAncestorOf(initial)) << where << ": opens with the focus on " << describe(initial).toStdString();
        // Taken now: a settings page that loads builds itself anew while Tab goes round.
        QString settingsFirst;
        if (qobject_cast<SettingsDialog *>(dialog))
            if (QWidget *first = firstSettingsControl(dialog))
                settingsFirst = describe(first);
        const QString openedOn = describe(initial);
        QString escaped;
        const Round round = tabRound(dialog, &escaped);
        QPointer<QWidget> alive = dialog;
        EXPECT_TRUE(escaped.isEmpty()) << where << ": Tab left the dialog for " << escaped.toStdString();
        QAbstractButton *byDefault = engine::Dialogs::defaultButton(dialog);
        const bool hasField = std::any_of(round.cbegin(), round.cend(), [](const QPointer<QWidget> &w) { return w && engine::Dialogs::isField(w); });
        if (!settingsFirst.isEmpty()) {
            EXPECT_EQ(openedOn, settingsFirst) << where << ": opens on " << openedOn.toStdString() << ", not on the page's first control "
                                               << settingsFirst.toStdString();
        } else if (hasField) {
            EXPECT_TRUE(engine::Dialogs::isField(initial)) << where << ": opens on " << describe(initial).toStdString() << ", not in a field";
        } else if (byDefault) {
            EXPECT_EQ(initial, byDefault) << where << ": opens on " << describe(initial).toStdString() << ", not on "
                                          << describe(byDefault).toStdString();
        }
        focusIsDrawn(dialog, round, where);
        ASSERT_TRUE(alive) << where << ": went away while Tab went round it";
        defaultYieldsItsLook(byDefault, round, where);

        // Enter, from where the dialog opened; a multi-line editor takes it as text:
        // then from the default button.
        if (initial && dialog->isAncestorOf(initial))
            initial->setFocus(Qt::TabFocusReason);
        if ((qobject_cast<QPlainTextEdit *>(initial.data()) || qobject_cast<QTextEdit *>(initial.data())) && byDefault)
            byDefault->setFocus(Qt::TabFocusReason);
        walk::turns(2);
        QWidget *focus = QApplication::focusWidget();
        QAbstractButton *pressed = qobject_cast<QPushButton *>(focus);
        if (!pressed)
            pressed = qobject_cast<QToolButton *>(focus);
        if (!pressed)
            pressed = qobject_cast<QRadioButton *>(focus);
        QAbstractButton *expected = pressed && dialog->isAncestorOf(pressed) ? pressed : byDefault;
        EXPECT_NE(expected, nullptr) << where << ": Enter on " << describe(focus).toStdString() << " does nothing";
        if (byDefault) {
            EXPECT_FALSE(readsDestructive(byDefault)) << where << ": the default button " << describe(byDefault).toStdString()
                                                      << " cannot be undone";
        }
        std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
        int expectedAt = -1;
        for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>()) {
            if (!b->isVisible())
                continue;
            if (b == expected)
                expectedAt = int(spies.size());
            spies.emplace_back(describe(b), std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked));
        }
        QTest::keyClick(focus ? focus : dialog, Qt::Key_Return);
        walk::turns(3);
        for (int i = 0; i < int(spies.size()); ++i)
            EXPECT_EQ(spies[i].second->count(), i == expectedAt ? 1 : 0)
                << where << ": Enter on " << describe(focus).toStdString() << " pressed " << spies[i].first.toStdString();
        // Escape on the dialog opened afresh.
        m_again = name;
        walk::visitAgain() = true;
    }

    int dialogs() const { return m_dialogs; }

private:
    // A screen: Tab goes through the window's controls; each shows its focus.
    void screen(const QString &name)
    {
        const std::string where = (name + QLatin1Char(' ') + m_theme).toStdString();
        QWidget *window = walk::window();
        if (!QApplication::focusWidget())
            QTest::keyClick(window, Qt::Key_Tab);
        Round round;
        for (int i = 0; i < 120 && round.size() < 50; ++i) {
            QWidget *now = QApplication::focusWidget();
            if (!now || round.contains(now))
                break;
            if (now->isVisible())
                round.append(now);
            QTest::keyClick(now, Qt::Key_Tab);
            walk::turns(2);
        }
        focusIsDrawn(nullptr, round, where);
    }

    // While another button has the focus, Enter presses that one: the default
    // button then does not look like the one Enter presses.
    void defaultYieldsItsLook(QAbstractButton *byDefault, const Round &round, const std::string &where)
    {
        if (!qobject_cast<QPushButton *>(byDefault))
            return;
        byDefault->setFocus(Qt::TabFocusReason);
        walk::turns(2);
        const bool filled = primaryShare(byDefault) > 0.4;
        for (QWidget *w : round) {
            if (!w || w == byDefault || !walk::window()->isAncestorOf(w)
                || !(qobject_cast<QPushButton *>(w) || qobject_cast<QToolButton *>(w) || qobject_cast<QRadioButton *>(w)))
                continue;
            w->setFocus(Qt::TabFocusReason);
            walk::turns(2);
            EXPECT_LT(primaryShare(byDefault), 0.25) << where << ": " << describe(byDefault).toStdString()
                                                     << " looks like what Enter presses while " << describe(w).toStdString()
                                                     << " has the focus";
        }
        if (filled) {
            byDefault->setFocus(Qt::TabFocusReason);
            walk::turns(2);
            EXPECT_GT(primaryShare(byDefault), 0.4) << where << ": " << describe(byDefault).toStdString()
                                                    << " does not look filled again with the focus back";
        }
    }

    // Each control of round drawn with and without the focus (that goes to the
    // dialog's barrier, or nowhere on a screen).
    void focusIsDrawn(QWidget *dialog, const Round &round, const std::string &where)
    {
        QList<QImage> focused;
        for (QPointer<QWidget> w : round) {
            // A page built anew meanwhile (a settings page that loaded) took it out of the window.
            if (w && !walk::window()->isAncestorOf(w))
                w = nullptr;
            if (w) {
                w->setFocus(Qt::TabFocusReason);
                reveal(w);
            }
            walk::turns(2);
            focused.append(w ? around(w) : QImage());
        }
        if (QWidget *barrier = dialog ? engine::Dialogs::barrierOf(dialog) : nullptr)
            barrier->setFocus(Qt::TabFocusReason);
        else if (QWidget *focus = QApplication::focusWidget())
            focus->clearFocus();
        walk::turns(2);
        for (int i = 0; i < round.size(); ++i) {
            QWidget *w = round.at(i);
            if (!w || !walk::window()->isAncestorOf(w) || focused.at(i).isNull())
                continue;
            // A ring one pixel wide around half of it, at the least.
            const int needed = std::min(w->width() + w->height(), 300);
            reveal(w);
            walk::turns(1);
            const QImage plain = around(w);
            const int seen = contrastingPixels(focused.at(i), plain);
            EXPECT_GE(seen, needed) << where << ": " << describe(w).toStdString() << " focused looks like unfocused (" << seen
                                    << " pixels at 3:1, " << needed << " needed)";
            // To look at what it shows: QUORVIX_SHOT_DIR=folder.
            if (seen < needed && !qEnvironmentVariableIsEmpty("QUORVIX_SHOT_DIR")) {
                const QString stem = qEnvironmentVariable("QUORVIX_SHOT_DIR") + QLatin1Char('/') + QString::fromStdString(where).replace(QLatin1Char(' '), QLatin1Char('_'))
                                     + QLatin1Char('_') + w->objectName();
                focused.at(i).save(stem + QStringLiteral("_focused.png"));
                plain.save(stem + QStringLiteral("_plain.png"));
            }
        }
        if (!round.isEmpty() && round.first())
            round.first()->setFocus(Qt::TabFocusReason);
    }

    void escapeCloses(QWidget *dialog, const std::string &where)
    {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : dialog, Qt::Key_Escape);
        EXPECT_TRUE(testenv::waitUntil([dialog] { return !engine::Dialogs::isOpen(dialog); }, 2000))
            << where << ": Escape on " << describe(focus).toStdString() << " left it open";
    }

    QString m_theme;
    QString m_again;
    int m_dialogs = 0;
};

} // namespace

TEST(KeyboardWalk, EveryDialogFromTheKeyboardInBothThemes)
{
    engine::Registry::instance().put(std::make_unique<ThemeController>());
    realhost::World world;
    ASSERT_NE(world.showPanel(), nullptr);
    ASSERT_TRUE(walk::resize(QSize(1000, 760)));
    for (const bool dark : {false, true}) {
        walk::setDark(dark);
        walk::settle();
        KeyboardVisitor visitor(QString::fromLatin1(dark ? "dark" : "light"));
        walk::everyScreenAndDialog(world, [&visitor](const QString &name) { visitor(name); });
        EXPECT_GE(visitor.dialogs(), 20);
    }
    walk::setDark(false);
}

// What a key does after the mouse or a delete is what the user meant, in both
// themes: Enter after a click on the status button turns nothing; Space on an
// application's ✕ leaves the focus in the list, on the next row's ✕ (the last
// row's, then the list's add button, as rows go); the sign-in dialog with a
// remembered address takes the password where the typing goes; Tab goes
// through the network settings in the order the page reads.
TEST(KeyboardWalk, KeysAfterAClickOrADeleteGoWhereTheUserMeansInBothThemes)
{
    engine::Registry::instance().put(std::make_unique<ThemeController>());
    realhost::World world;
    ControlPanelPage *panel = world.showPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(walk::resize(QSize(1000, 760)));
    for (const bool dark : {false, true}) {
        const std::string theme = dark ? "dark" : "light";
        SCOPED_TRACE(theme);
        walk::setDark(dark);
        walk::settle();

        // The status button, clicked: Enter afterwards reaches nothing that turns it.
        world.page->selectIndex(0);
        walk::settle();
        // A theme change builds the panel anew.
        panel = world.page->findChild<ControlPanelPage *>();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(testenv::waitUntil([&] { return panel->loaded(); }, 10000));
        auto *status = panel->findChild<ControlPanelStatusButton *>(QStringLiteral("statusButton"));
        ASSERT_NE(status, nullptr);
        if (QWidget *focus = QApplication::focusWidget())
            focus->clearFocus();
        QSignalSpy taps(status, &ControlPanelStatusButton::tapped);
        screens::click(status);
        ASSERT_TRUE(realhost::World::waitForState(panel, ProxyConnectionState::connected, 15000));
        EXPECT_FALSE(status->hasFocus()) << "the click gave it the focus";
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : walk::window(), Qt::Key_Return);
        walk::turns(3);
        EXPECT_EQ(taps.count(), 1) << "Enter after the click turned it";
        EXPECT_EQ(panel->connectionState(), ProxyConnectionState::connected);
        screens::click(status);
        ASSERT_TRUE(realhost::World::waitForState(panel, ProxyConnectionState::disconnected, 10000));

        // Three applications of the user's own, deleted with Space on their ✕.
        world.page->selectIndex(1);
        walk::settle();
        screens::click(screens::find(QStringLiteral("ruleTab_0")));
        auto *rules = world.page->findChild<RuleEditorPage *>();
        ASSERT_NE(rules, nullptr);
        AppRuleManager &apps = rules->appRuleManager();
        int list = 0;
        while (list < 2 && !apps.getAppsByType(list).isEmpty())
            ++list;
        rules->setAppTabIndex(list);
        const QStringList before = apps.getAppsByType(list);
        for (const char *name : {"WalkOne", "WalkTwo", "WalkThree"})
            ASSERT_TRUE(apps.addApp(list, QString::fromLatin1(name)));
        rules->setAppTabIndex(list);
        walk::settle();
        const int first = int(before.size());
        // The ✕ pressed, and where the focus is to be after it.
        const QList<std::pair<int, QString>> presses = {
            {first + 1, QStringLiteral("deleteApp_%1").arg(first + 1)},
            {first + 1, QStringLiteral("deleteApp_%1").arg(first)},
            {first, first > 0 ? QStringLiteral("deleteApp_%1").arg(first - 1) : QStringLiteral("addAppButton")},
        };
        for (const auto &[row, next] : presses) {
            auto *cross = walk::visible(QStringLiteral("deleteApp_%1").arg(row));
            ASSERT_NE(cross, nullptr) << row;
            cross->setFocus(Qt::TabFocusReason);
            const qsizetype count = apps.getAppsByType(list).size();
            QTest::keyClick(cross, Qt::Key_Space);
            ASSERT_TRUE(testenv::waitUntil([&] { return apps.getAppsByType(list).size() == count - 1; }));
            EXPECT_TRUE(testenv::waitUntil([&] {
                QWidget *focus = QApplication::focusWidget();
                return focus && focus->objectName() == next && focus->isVisible();
            }, 3000)) << "after the ✕ of row " << row << " the focus is on " << describe(QApplication::focusWidget()).toStdString()
                      << ", not " << next.toStdString();
        }
        EXPECT_EQ(apps.getAppsByType(list), before);
        world.page->selectIndex(0);
        walk::settle();

        // A remembered address: the password field takes what is typed.
        AppSetting::setUserEncStringConfig("last_login_email", "ana@example.com");
        auto shown = LoginDialog::showLoginDialog();
        ASSERT_TRUE(testenv::waitUntil([] { return walk::visible<QLineEdit>(QStringLiteral("loginPassword")) != nullptr; }));
        walk::settle();
        QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : walk::window(), QStringLiteral("secret-42"));
        EXPECT_EQ(walk::visible<QLineEdit>(QStringLiteral("loginEmail"))->text(), QStringLiteral("ana@example.com"));
        EXPECT_EQ(walk::visible<QLineEdit>(QStringLiteral("loginPassword"))->text(), QStringLiteral("secret-42"));
        walk::closeDialogs();

        // Tab through the network settings, from the first control as the page reads.
        world.page->selectIndex(2);
        walk::settle();
        auto *settings = world.page->findChild<AcceleratorSettingsPage *>();
        ASSERT_NE(settings, nullptr);
        auto *scroll = settings->findChild<QScrollArea *>(QStringLiteral("settingsScroll"));
        QList<QWidget *> controls;
        for (QWidget *w : settings->findChildren<QWidget *>())
            if (stopsTab(w))
                controls.append(w);
        ASSERT_GE(controls.size(), 10);
        QWidget *start = *std::min_element(controls.cbegin(), controls.cend(), [&](QWidget *a, QWidget *b) {
            return readsAfter(placeOf(a, settings, scroll), placeOf(b, settings, scroll));
        });
        start->setFocus(Qt::TabFocusReason);
        QList<QWidget *> visited{start};
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walk::turns(1);
            QWidget *now = QApplication::focusWidget();
            if (!now || !settings->isAncestorOf(now) || visited.contains(now))
                break;
            visited.append(now);
        }
        for (qsizetype i = 1; i < visited.size(); ++i)
            EXPECT_TRUE(readsAfter(placeOf(visited[i - 1], settings, scroll), placeOf(visited[i], settings, scroll)))
                << "Tab goes from " << describe(visited[i - 1]).toStdString() << " back up to " << describe(visited[i]).toStdString();
        QStringList went;
        for (QWidget *w : visited)
            went << describe(w);
        for (QWidget *w : controls)
            EXPECT_TRUE(visited.contains(w)) << describe(w).toStdString() << " is not reached in the page's turn: "
                                             << went.join(QStringLiteral(", ")).toStdString();
        world.page->selectIndex(0);
        walk::settle();
    }
    walk::setDark(false);
}
