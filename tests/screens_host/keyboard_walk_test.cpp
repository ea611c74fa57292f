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
    QWidget *start = QApplication::focusWidget();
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
        QString escaped;
        const Round round = tabRound(dialog, &escaped);
        QPointer<QWidget> alive = dialog;
        EXPECT_TRUE(escaped.isEmpty()) << where << ": Tab left the dialog for " << escaped.toStdString();
        QAbstractButton *byDefault = engine::Dialogs::defaultButton(dialog);
        const bool hasField = std::any_of(round.cbegin(), round.cend(), [](const QPointer<QWidget> &w) { return w && engine::Dialogs::isField(w); });
        if (hasField) {
            EXPECT_TRUE(engine::Dialogs::isField(initial)) << where << ": opens on " << describe(initial).toStdString() << ", not in a field";
        } else if (byDefault) {
            EXPECT_EQ(initial, byDefault) << where << ": opens on " << describe(initial).toStdString() << ", not on "
                                          << describe(byDefault).toStdString();
        }
        focusIsDrawn(dialog, round, where);
        ASSERT_TRUE(alive) << where << ": went away while Tab went round it";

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

    // Each control of round drawn with and without the focus (that goes to the
    // dialog's barrier, or nowhere on a screen).
    void focusIsDrawn(QWidget *dialog, const Round &round, const std::string &where)
    {
        QList<QImage> focused;
        for (QWidget *w : round) {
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
            if (!w)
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
