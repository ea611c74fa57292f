// The Markdown parser over one paragraph of TeX openers: repeated "\[", "$" or
// "\(", mixes of them, and openers that no closer follows. At 20 KB each should
// parse in well under 50 ms, and 40 KB should take about twice as long (the
// scan is linear); an ordinary help document of the same size is the baseline.
// Then a theme switch over such documents: its work in all, and the UI thread's
// longest stall meanwhile.
#include "bench_text.h"
#include "stall_clock.h"

#include "engine/theme.h"
#include "widgets/markdown_code_view.h"
#include "widgets/markdown_parser.h"
#include "widgets/markdown_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {

using bench::repeated;

// An FAQ-like document of about 20 KB: headings, paragraphs with inline
// formulas, a list, a code block and a display formula.
QString ordinaryDocument(int kilobytes)
{
    const QString section = QStringLiteral(
        "## How do I connect?\n\n"
        "Pick a server, then press **Connect**. The rate is $r = \\frac{d}{t}$ and the "
        "loss \\(p < 0.01\\) on a good line; see [the guide](https://example.com/guide).\n\n"
        "- TUN mode captures every app\n- System proxy mode sets the proxy settings\n\n"
        "```bash\necho \"$HOME\"\n```\n\n"
        "$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$\n\n");
    return repeated(section, kilobytes);
}

QString input(int which, int kilobytes)
{
    switch (which) {
    case 0: return repeated(QStringLiteral("\\["), kilobytes);
    case 1: return repeated(QStringLiteral("$"), kilobytes);
    case 2: return repeated(QStringLiteral("\\("), kilobytes);
    case 3: return repeated(QStringLiteral("\\[$\\("), kilobytes);
    case 4: return repeated(QStringLiteral("$$x"), kilobytes) + QStringLiteral("\\[");
    case 5: return repeated(QStringLiteral("\\[ a "), kilobytes);
    case 6: return repeated(QStringLiteral("\\( a $ b "), kilobytes);
    case 7: return repeated(QStringLiteral("\\[ a\n"), kilobytes);
    case 8: return repeated(QStringLiteral("$ a \\] b \\) "), kilobytes);
    default: return ordinaryDocument(kilobytes);
    }
}

const char *const kNames[] = {
    "squares",  "dollars",        "parentheses",   "mixed",          "display dollars unclosed",
    "squares with text", "parentheses and dollars", "squares over lines", "closers without openers",
    "ordinary document",
};

void BM_ParseParagraph(benchmark::State &state)
{
    const QString markdown = input(int(state.range(0)), int(state.range(1)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        MarkdownDocument doc = MarkdownParser::parse(markdown);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * markdown.size());
}
BENCHMARK(BM_ParseParagraph)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {20, 40}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// The formula scan alone, before md4c.
void BM_ScanFormulas(benchmark::State &state)
{
    const QString markdown = input(int(state.range(0)), int(state.range(1)));
    state.SetLabel(kNames[state.range(0)]);
    const LatexSyntax syntax;
    for (auto _ : state) {
        std::vector<MarkdownElement> formulas;
        QString text = MarkdownParser::protectFormulas(markdown, syntax, &formulas);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ScanFormulas)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {20, 40}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

// Every block built, and every code block in its colours.
bool shownWhole(const MarkdownView &view)
{
    if (!view.isBuilt())
        return false;
    for (const MarkdownCodeView *code : view.findChildren<MarkdownCodeView *>())
        if (!code->isHighlighted())
            return false;
    return true;
}

// What the window pays at a theme switch: the blocks built again in the new
// colours, the formulas typeset again, from the document parsed when shown. The
// time is the work in all, from the switch until the view has built every block
// again and coloured its code; longest_stall_ms is the longest the UI thread does
// not come round meanwhile and in the frames just after, which is what the user
// feels (the aim is 16 ms or less).
void BM_ThemeSwitch(benchmark::State &state)
{
    const QString markdown = input(int(state.range(0)), int(state.range(1)));
    state.SetLabel(kNames[state.range(0)]);
    MarkdownView view;
    view.resize(760, 600);
    view.show();
    view.setMarkdown(markdown);
    bench::runLoopUntil([&] { return shownWhole(view); }, 60000);
    // The rebuild starts in a later turn than the switch: it is done once the view says so.
    bool rebuilt = false;
    QObject::connect(&view, &MarkdownView::built, [&] { rebuilt = true; });
    std::vector<double> stalls;
    bool dark = false;
    for (auto _ : state) {
        dark = !dark;
        rebuilt = false;
        QElapsedTimer clock;
        double workMs = -1;
        const double stallMs = bench::longestStallMs(
            [&] {
                clock.start();
                engine::AppTheme::instance().setTheme(dark ? engine::ThemeBuilder::dark("jungle")
                                                           : engine::ThemeBuilder::light("jungle"));
            },
            bench::settledAfter(
                [&] {
                    if (!rebuilt || !shownWhole(view))
                        return false;
                    if (workMs < 0)
                        workMs = clock.nsecsElapsed() / 1e6;
                    return true;
                },
                50),
            60000);
        if (workMs < 0) {
            state.SkipWithError("the view was not built again within a minute");
            return;
        }
        state.SetIterationTime(workMs / 1000.0);
        stalls.push_back(stallMs);
    }
    bench::reportStalls(state, stalls);
}
BENCHMARK(BM_ThemeSwitch)
    ->Args({0, 20})
    ->Args({1, 20})
    ->Args({3, 20})
    ->Args({9, 20})
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The app's start sets its theme before any screen is shown, and with it the
    // app's style: a switch later never installs a style.
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::light("jungle"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
