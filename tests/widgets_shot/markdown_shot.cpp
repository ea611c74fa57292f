// markdown_shot shot <folder>: the sample help page in light and dark, as
//   <folder>/markdown_help_light.png and <folder>/markdown_help_dark.png.
// markdown_shot bench [kilobytes]: builds a long help page and prints the
//   longest stretch of UI-thread time, the number of turns and the total.
#include "widgets/markdown_content_widget.h"
#include "widgets/markdown_view.h"
#include "widgets_shot/sample_help_page.h"

#include "engine/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <cstdio>

namespace {

void settle(MarkdownContentWidget &view)
{
    QElapsedTimer clock;
    clock.start();
    while ((!view.markdownView()->isBuilt() || !view.loadedText()) && clock.elapsed() < 10000)
        QApplication::processEvents();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

bool shoot(const QString &folder, bool dark)
{
    engine::AppTheme::instance().setTheme(dark ? engine::ThemeBuilder::dark("jungle")
                                               : engine::ThemeBuilder::light("jungle"));
    MarkdownContentWidget::Config config;
    config.markdownText = samplepage::helpPage();
    config.failureText = "Load failed";
    config.contentInsets = QMargins(24, 16, 24, 16);
    MarkdownContentWidget view(config);
    view.setAutoFillBackground(true);
    view.resize(760, 600);
    view.show();
    settle(view);
    // The whole page, not only what fits the window.
    const int height = view.markdownView()->heightForWidth(760);
    view.resize(760, height);
    settle(view);
    const QString path = folder + (dark ? "/markdown_help_dark.png" : "/markdown_help_light.png");
    const bool ok = view.grab().save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), view.width(), view.height());
    return ok;
}

int bench(int kilobytes)
{
    const QString page = samplepage::longHelpPage(kilobytes * 1024);
    MarkdownView view;
    view.resize(760, 700);
    view.show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer turn;
    turn.start();
    view.setMarkdown(page);
    qint64 longest = turn.nsecsElapsed();
    int turns = 1;
    while (!view.isBuilt()) {
        turn.restart();
        QApplication::processEvents();
        longest = std::max(longest, turn.nsecsElapsed());
        if (qEnvironmentVariableIsSet("MARKDOWN_SHOT_TURNS"))
            std::printf("turn %d: %.1f ms\n", turns, turn.nsecsElapsed() / 1e6);
        ++turns;
    }
    for (int i = 0; i < 5; ++i) {
        turn.restart();
        QApplication::processEvents();
        longest = std::max(longest, turn.nsecsElapsed());
    }
    turn.restart();
    view.viewport()->repaint();
    const qint64 paint = turn.nsecsElapsed();
    longest = std::max(longest, paint);
    std::printf("page %lld bytes, %lld blocks: longest stretch %.1f ms, %d turns, first paint %.1f ms, total %.1f ms\n",
                qint64(page.toUtf8().size()), qint64(view.blocks().size()), longest / 1e6, turns, paint / 1e6,
                clock.nsecsElapsed() / 1e6);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == "shot" && argc > 2) {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        return shoot(folder, false) && shoot(folder, true) ? 0 : 1;
    }
    if (mode == "bench")
        return bench(argc > 2 ? std::atoi(argv[2]) : 30);
    std::fprintf(stderr, "usage: markdown_shot shot <folder> | bench [kilobytes]\n");
    return 2;
}
