// A change of theme leaves no colour of the theme before on any screen of the
// walk (nor on the settings dialog's pages, where the theme is changed): each
// looks in the new theme as if built in it, and back as it was. What moves by
// itself (the marquee, spinners, the speed figures, the text cursor) is left
// out. The theme changes only on the settings dialog: no other dialog can be
// open meanwhile, and the walk's other dialogs are passed by.
#include "controllers/theme_controller.h"
#include "real_host_fixture.h"
#include "screen_walk.h"
#include "widgets/markdown_content_widget.h"

#include <QPainter>
#include <QProgressBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

double luminanceOf(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The window as drawn, with what moves by itself painted over.
QImage still()
{
    QWidget *window = walk::window();
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    walk::turns(2);
    QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const QString kind = QString::fromLatin1(w->metaObject()->className());
        const bool moving = kind.contains(QLatin1String("Marquee")) || kind.contains(QLatin1String("Spinner"))
                            || (qobject_cast<QProgressBar *>(w) && static_cast<QProgressBar *>(w)->maximum() == 0)
                            || w->objectName() == QLatin1String("loadingSpinner") || w->objectName() == QLatin1String("statusButton")
                            || w->objectName().endsWith(QLatin1String("SpeedText"));
        if (moving && w->isVisible())
            painter.fillRect(QRect(w->mapTo(window, QPoint()), w->size()), Qt::black);
    }
    return image;
}

// Pixels that differ between the two by more than the eye lets pass (1.5:1).
QRect changed(const QImage &a, const QImage &b, int *count)
{
    QRect box;
    *count = 0;
    if (a.size() != b.size())
        return QRect(QPoint(), a.size());
    for (int y = 0; y < a.height(); ++y) {
        const auto *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (pa[x] == pb[x])
                continue;
            const double la = luminanceOf(pa[x]), lb = luminanceOf(pb[x]);
            const int hue = std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x])) + std::abs(qBlue(pa[x]) - qBlue(pb[x]));
            if ((std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05) >= 1.5 || hue > 90) {
                ++*count;
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}


void report(const QString &name, const std::string &what, const QImage &expected, const QImage &seen)
{
    int count = 0;
    const QRect box = changed(expected, seen, &count);
    EXPECT_LT(count, 40) << name.toStdString() << " " << what << ": " << count << " pixels differ, within (" << box.x() << ","
                         << box.y() << " " << box.width() << "x" << box.height() << ")";
    if (count >= 40 && !qEnvironmentVariableIsEmpty("QUORVIX_SHOT_DIR")) {
        QString stem = qEnvironmentVariable("QUORVIX_SHOT_DIR") + QLatin1Char('/') + name + QLatin1Char('_') + QString::fromStdString(what);
        stem.replace(QLatin1Char(' '), QLatin1Char('_'));
        expected.save(stem + QStringLiteral("_expected.png"));
        seen.save(stem + QStringLiteral("_seen.png"));
    }
}

// What a screen loads (a help document from its peer) has come or failed: the text that
// replaces an empty box or a spinner, which the picture would otherwise catch either way.
void settleLoads(int ms)
{
    walk::settle(ms);
    testenv::waitUntil([] {
        const auto docs = walk::window()->findChildren<MarkdownContentWidget *>();
        return std::none_of(docs.cbegin(), docs.cend(), [](MarkdownContentWidget *doc) { return doc->isVisible() && doc->isLoading(); });
    }, ms);
    walk::settle(ms);
}

} // namespace

// Each screen is walked in the light theme, then in the dark one. At each, the
// theme changes to the other and back: drawn in the other theme, it looks as
// it does when built there (the other walk's picture, or this one's for the
// first walk, compared by the second), and back, as it did before.
TEST(ThemeWalk, EveryScreenChangesThemeWholly)
{
    engine::Registry::instance().put(std::make_unique<ThemeController>());
    realhost::World world;
    ASSERT_NE(world.showPanel(), nullptr);
    ASSERT_TRUE(walk::resize(QSize(1000, 760)));
    QHash<QString, QImage> built[2], changedTo[2]; // by theme (0 light, 1 dark), by screen
    for (const bool dark : {false, true}) {
        walk::setDark(dark);
        walk::settle();
        const std::string theme = dark ? "dark" : "light", other = dark ? "light" : "dark";
        int visits = 0;
        walk::everything(world, [&](const QString &name) {
            if (engine::Dialogs::openCount() > 0 && !ui::visible(QStringLiteral("SettingsDialog")))
                return;
            ++visits;
            // Each picture waits for the entrances to end: the bounds are for a busy machine, where
            // they can run for seconds; a quiet one goes on as soon as nothing moves.
            settleLoads(5000);
            const QImage before = still();
            built[dark].insert(name, before);
            // The page is built anew: its entrances play again.
            walk::setDark(!dark);
            settleLoads(15000);
            changedTo[!dark].insert(name, still());
            walk::setDark(dark);
            settleLoads(15000);
            report(name, theme + " after " + other + " and back", before, still());
        });
        EXPECT_GE(visits, 15);
    }
    for (const int theme : {0, 1})
        for (auto it = changedTo[theme].cbegin(); it != changedTo[theme].cend(); ++it)
            if (built[theme].contains(it.key()))
                report(it.key(), std::string(theme ? "changed to dark" : "changed to light") + " as if built there",
                       built[theme].value(it.key()), it.value());
    walk::setDark(false);
}

// Connected, a theme or language change builds the panel anew: it still shows
// the connection, and the status button still disconnects.
TEST(ThemeWalk, AChangeWhileConnectedKeepsTheConnection)
{
    engine::Registry::instance().put(std::make_unique<ThemeController>());
    realhost::World world;
    ControlPanelPage *panel = world.showPanel();
    ASSERT_NE(panel, nullptr);
    screens::click(screens::find("statusButton"));
    ASSERT_TRUE(realhost::World::waitForState(panel, ProxyConnectionState::connected, 15000));
    // The connect's address lookup ends first: a flow left waiting on the host at the end would be lost with it.
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->proxyIpInfo() == realhost::kExitInfo; }, 10000)) << panel->proxyIpInfo().toStdString();
    for (const bool dark : {true, false}) {
        walk::setDark(dark);
        testenv::drainEvents();
        panel = world.page->findChild<ControlPanelPage *>();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(realhost::World::waitForState(panel, ProxyConnectionState::connected, 5000)) << dark;
        EXPECT_TRUE(ProxyService::instance().isRunning()) << dark;
    }
    screens::click(screens::find("statusButton"));
    EXPECT_TRUE(realhost::World::waitForState(panel, ProxyConnectionState::disconnected, 5000));
}
