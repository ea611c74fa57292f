#include "support/held_pool.h"
#include "support/test_env.h"
#include "widgets/code_highlighter.h"
#include "widgets/code_wrapper.h"
#include "widgets/latex_text_object.h"
#include "widgets/markdown_code_view.h"
#include "widgets/markdown_block_builder.h"
#include "widgets/markdown_content_widget.h"
#include "widgets/markdown_parser.h"
#include "widgets/markdown_pieces.h"
#include "widgets/markdown_text_view.h"
#include "widgets/markdown_view.h"
#include "widgets_shot/sample_help_page.h"

#include "engine/theme.h"
#include "engine/translations.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextTable>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

std::unique_ptr<MarkdownContentWidget> showText(const QString &markdown, int width = 600)
{
    MarkdownContentWidget::Config config;
    config.markdownText = markdown;
    config.failureText = "Load failed";
    config.contentInsets = QMargins(0, 16, 0, 16);
    auto view = std::make_unique<MarkdownContentWidget>(config);
    view->resize(width, 500);
    view->show();
    EXPECT_TRUE(testenv::waitUntil([&] { return view->markdownView()->isBuilt() && view->loadedText(); }));
    testenv::drainEvents();
    return view;
}

template <typename T>
QList<T *> find(const MarkdownContentWidget &view)
{
    return view.markdownView()->column()->findChildren<T *>();
}

// The colour of the first run of text in view that reads text.
std::optional<QColor> colorOfText(const MarkdownContentWidget &view, const QString &text)
{
    for (auto *tv : find<MarkdownTextView>(view)) {
        for (QTextBlock b = tv->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().text().contains(text))
                    return it.fragment().charFormat().foreground().color();
    }
    return std::nullopt;
}

} // namespace

TEST(CodeWrapper, CopiesTheCodeWithoutItsFences)
{
    auto view = showText("Intro\n\n```\nline one\n  line two\n```\n");
    const auto wrappers = find<CodeWrapper>(*view);
    ASSERT_EQ(wrappers.size(), 1);
    CodeWrapper *wrapper = wrappers.first();
    EXPECT_EQ(wrapper->languageLabel()->text(), "");
    EXPECT_EQ(wrapper->copyButton()->toolTip(), engine::tr("markdown.code_wrapper.copyto_clipboard"));
    QGuiApplication::clipboard()->setText("something else");
    QTest::mouseClick(wrapper->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "line one\n  line two");
}

TEST(CodeWrapper, LabelAndColoursFollowLanguageAndTheme)
{
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::dark("jungle"));
    auto dark = showText("```yaml\nkey: value\n```");
    const auto darkWrapper = find<CodeWrapper>(*dark).value(0);
    ASSERT_TRUE(darkWrapper);
    EXPECT_EQ(darkWrapper->languageLabel()->text(), "yaml");
    EXPECT_EQ(darkWrapper->frameBackground(), QColor(0xFF1E1E1E));
    EXPECT_EQ(darkWrapper->headerBackground(), QColor(0xFF2D2D2D));
    EXPECT_EQ(darkWrapper->frameBorder(), QColor(0xFF404040));
    EXPECT_EQ(darkWrapper->foreground(), QColor(0xFFD4D4D4));

    const engine::Theme light = engine::ThemeBuilder::light("jungle");
    engine::AppTheme::instance().setTheme(light);
    auto lightView = showText("```\nplain\n```");
    const auto lightWrapper = find<CodeWrapper>(*lightView).value(0);
    ASSERT_TRUE(lightWrapper);
    EXPECT_FALSE(lightWrapper->frameBorder().isValid());
    EXPECT_EQ(lightWrapper->headerBackground().rgb(), light.surfaceVariant.rgb());
    EXPECT_NEAR(lightWrapper->frameBackground().alphaF(), 0.5, 0.01);
    EXPECT_EQ(lightWrapper->foreground().rgb(), light.onSurfaceVariant.rgb());
}

// A remote document's fence tag is shown as written, never read as markup.
TEST(CodeWrapper, LanguageTagIsPlainText)
{
    auto view = showText("```<b>big</b><img/src=x>\nplain\n```");
    const auto wrapper = find<CodeWrapper>(*view).value(0);
    ASSERT_TRUE(wrapper);
    QLabel *label = wrapper->languageLabel();
    EXPECT_EQ(label->text(), "<b>big</b><img/src=x>");
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(label->text()));
}

TEST(MarkdownView, FormulaThatDoesNotParseShowsItsSourceInWarningColour)
{
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::light("jungle"));
    auto view = showText("Before $\\fracc{1}{2}$ after, and $x^2$ too.");
    const auto color = colorOfText(*view, "$\\fracc{1}{2}$");
    ASSERT_TRUE(color.has_value());
    EXPECT_EQ(*color, QColor(0xFFF44336));
    // The formula that parses is an embedded object; copying gives its source.
    auto *tv = find<MarkdownTextView>(*view).value(0);
    ASSERT_TRUE(tv);
    EXPECT_EQ(tv->toPlainText(), "Before $\\fracc{1}{2}$ after, and $x^2$ too.");
    int objects = 0;
    for (auto it = tv->document()->begin().begin(); !it.atEnd(); ++it)
        objects += it.fragment().charFormat().objectType() == LatexTextObject::objectType;
    EXPECT_EQ(objects, 1);
}

TEST(MarkdownView, ThemeSwitchRecoloursWithoutParsingAgain)
{
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::light("jungle"));
    auto view = showText("Plain words and $x^2$.");
    const auto parsed = view->markdownView()->document();
    const auto lightColor = colorOfText(*view, "Plain words");
    ASSERT_TRUE(lightColor.has_value());

    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::dark("jungle"));
    ASSERT_TRUE(testenv::waitUntil([&] {
        return view->markdownView()->isBuilt() && colorOfText(*view, "Plain words") != lightColor;
    }));
    EXPECT_EQ(view->markdownView()->document(), parsed);
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::light("jungle"));
}

TEST(MarkdownView, DeepNestingIsCappedAndLosesNoText)
{
    const QString quotes = QString(100000, '>') + " deep quote";
    QString lists;
    for (int i = 0; i < 200; ++i)
        lists += QString(i * 2, ' ') + "- item" + QString::number(i) + "\n";
    // 25 times the formula parser's depth limit. Longer, the test would time Qt's line
    // breaking of one unbroken word, which grows with the square of its length.
    const QString formula = "Text $" + QString(5000, '{') + "x" + QString(5000, '}') + "$ end";
    for (const QString &markdown : {quotes, lists, formula}) {
        const MarkdownDocument doc = MarkdownParser::parse(markdown);
        int depth = 0;
        for (const MarkdownBlock *b = doc.blocks.empty() ? nullptr : &doc.blocks.front(); b;
             b = b->children.empty() ? nullptr : &b->children.front())
            ++depth;
        EXPECT_LE(depth, 40) << markdown.left(10).toStdString();
    }
    auto view = showText(quotes);
    EXPECT_TRUE(colorOfText(*view, "deep quote").has_value());
    view = showText(lists);
    EXPECT_TRUE(colorOfText(*view, "item199").has_value());
    view = showText(formula);
    EXPECT_EQ(colorOfText(*view, "{{{{"), QColor(0xFFF44336));
}

// Found by fuzzing: md4c closes a link it never opened in "![]([)]()", which emptied the builder's stack of links.
TEST(MarkdownParser, ASpanClosedButNeverOpenedChangesNothingAfterIt)
{
    struct Case {
        const char *markdown;
        const char *text;  // a run after the glitch
        bool bold;
        const char *href;
    } cases[] = {
        {"![]([)]() **b**", "b", true, ""},
        {"![]([)]() [l](h)", "l", false, "h"},
        {"![]([)]()![]([)]() plain", " plain", false, ""},
    };
    for (const Case &c : cases) {
        const MarkdownDocument doc = MarkdownParser::parse(QString::fromUtf8(c.markdown));
        ASSERT_EQ(doc.blocks.size(), 1u) << c.markdown;
        const MarkdownInline *found = nullptr;
        for (const MarkdownInline &run : doc.blocks.front().inlines)
            if (run.text == QLatin1String(c.text))
                found = &run;
        ASSERT_TRUE(found) << c.markdown;
        EXPECT_EQ(found->bold, c.bold) << c.markdown;
        EXPECT_FALSE(found->italic) << c.markdown;
        EXPECT_EQ(found->href, QLatin1String(c.href)) << c.markdown;
    }
}

// md4c hands entities over undecoded, in text and in addresses alike: a reference to a
// marker character must stay text, not name a formula (or an index before the first).
TEST(MarkdownParser, EntitiesNeverPoseAsFormulaMarkers)
{
    struct Case {
        const char16_t *markdown;
        const char16_t *runs; // each run: its kind, text and "@" address
    } cases[] = {
        {u"![a](&#57344;-1&#57345;)", u"[image]a@\uFFFD-1\uFFFD"},
        {u"![a](&#57344;99&#57345;) $x$", u"[image]a@\uFFFD99\uFFFD [text]  [latex]$x$"},
        {u"[a](&#57344;0&#57345;) $x$", u"[text]a@\uFFFD0\uFFFD [text]  [latex]$x$"},
        {u"[a](&#xE000;b&#xe001;) $x$", u"[text]a@\uFFFDb\uFFFD [text]  [latex]$x$"},
        {u"&#57344;0&#57345; and $x$", u"[text]\uFFFD0\uFFFD and  [latex]$x$"},
        {u"![&#57344;0&#57345;](u) $x$", u"[image]\uFFFD0\uFFFD@u [text]  [latex]$x$"},
        {u"&#xD800; &#57344;", u"[text]\uFFFD \uFFFD"},
    };
    for (const Case &c : cases) {
        const QString markdown = QString::fromUtf16(c.markdown);
        SCOPED_TRACE(markdown.toStdString());
        const MarkdownDocument doc = MarkdownParser::parse(markdown);
        ASSERT_EQ(doc.blocks.size(), 1u);
        QStringList runs;
        for (const MarkdownInline &run : doc.blocks.front().inlines) {
            const char *kind = run.kind == MarkdownInline::Kind::Image   ? "[image]"
                               : run.kind == MarkdownInline::Kind::Latex ? "[latex]"
                                                                         : "[text]";
            runs << QLatin1String(kind) + run.text + (run.href.isEmpty() ? QString() : "@" + run.href);
        }
        EXPECT_EQ(runs.join(' ').toStdString(), QString::fromUtf16(c.runs).toStdString());
    }
}

TEST(MarkdownView, HeadingsAndParagraphsUseTheFixedStyles)
{
    auto view = showText("# One\n\n## Two\n\n###### Six\n\nBody text.");
    const auto views = find<MarkdownTextView>(*view);
    ASSERT_EQ(views.size(), 4);
    const int sizes[] = {20, 18, 13, 14};
    for (int i = 0; i < 4; ++i) {
        const QTextBlock block = views[i]->document()->begin();
        const QFont font = block.begin().fragment().charFormat().font();
        EXPECT_EQ(font.pixelSize(), sizes[i]) << i;
        EXPECT_EQ(font.bold(), i < 3) << i;
    }
    EXPECT_DOUBLE_EQ(views[3]->document()->begin().blockFormat().lineHeight(), 140);
    // 8 pixels between blocks, the insets around them.
    const auto blocks = view->markdownView()->blocks();
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_EQ(blocks[1]->geometry().top() - blocks[0]->geometry().bottom() - 1, 8);
    EXPECT_EQ(blocks[0]->mapTo(view->markdownView()->column(), QPoint(0, 0)).y(), 16);
}

TEST(MarkdownView, TextCanBeSelectedAndCopied)
{
    auto view = showText("Select **this** text");
    auto *tv = find<MarkdownTextView>(*view).value(0);
    ASSERT_TRUE(tv);
    QTest::mousePress(tv, Qt::LeftButton, {}, QPoint(1, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(tv->width() - 2, 5), tv->mapToGlobal(QPointF(tv->width() - 2, 5)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tv, &move);
    QTest::mouseRelease(tv, Qt::LeftButton, {}, QPoint(tv->width() - 2, 5));
    EXPECT_EQ(tv->selectedText(), "Select this text");
    QTest::keyClick(tv, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Select this text");
}

TEST(MarkdownView, RemoteImagesAreNotLoaded)
{
    auto view = showText("![diagram](http://127.0.0.1:9/pic.png)");
    auto *tv = find<MarkdownTextView>(*view).value(0);
    ASSERT_TRUE(tv);
    EXPECT_TRUE(tv->toPlainText().contains("diagram"));
    EXPECT_TRUE(tv->document()->resource(QTextDocument::ImageResource, QUrl("http://127.0.0.1:9/pic.png")).isNull());
}

TEST(MarkdownView, LongPageIsBuiltAcrossTurnsOfTheEventLoop)
{
    const QString page = samplepage::longHelpPage();
    ASSERT_GE(page.toUtf8().size(), 30 * 1024);
    MarkdownView view;
    view.resize(700, 600);
    view.show();
    int turns = 0;
    QObject::connect(&view, &MarkdownView::built, [&] { turns = -turns; });
    view.setMarkdown(page);
    EXPECT_FALSE(view.isBuilt());
    while (!view.isBuilt() && turns < 100000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        ++turns;
    }
    EXPECT_TRUE(view.isBuilt());
    EXPECT_GT(view.blocks().size(), 100);
    EXPECT_GT(view.column()->findChildren<CodeWrapper *>().size(), 20);
}

namespace {

// The colour of the first fragment in document that reads text.
std::optional<QTextCharFormat> formatOfCode(const QTextDocument &document, const QString &text)
{
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text() == text)
                return it.fragment().charFormat();
    return std::nullopt;
}

} // namespace

// A long block goes in over several turns of the event loop, each line coloured
// as it goes in: a string opened near the top and closed near the bottom colours
// every line between, whichever turn put it in. A line past the cap is shown
// plain, in pieces of the cap's length.
TEST(MarkdownCodeView, LongBlockIsFilledAcrossTurnsAndColouredAsAWhole)
{
    QStringList lines{QStringLiteral("def first(x):"), QStringLiteral("    s = \"\"\"opened")};
    for (int i = 0; i < 3000; ++i)
        lines << QStringLiteral("inside %1").arg(i);
    lines << QStringLiteral("closed\"\"\"") << QStringLiteral("# done");
    const QString longLine = QStringLiteral("x = [") + QStringLiteral("1, ").repeated(1000) + QStringLiteral("]");
    lines << longLine;
    MarkdownCodeView view(lines.join('\n'), QStringLiteral("python"), Qt::gray, true);
    view.resize(600, 400);
    view.show();
    EXPECT_FALSE(view.isHighlighted());
    EXPECT_LT(view.document()->blockCount(), 1000);
    int turns = 0;
    ASSERT_TRUE(testenv::waitUntil([&] {
        ++turns;
        return view.isHighlighted();
    }, 60000));
    EXPECT_GT(turns, 3);

    const int pieces = int(longLine.size() + CodeHighlighter::maxLineLength - 1) / CodeHighlighter::maxLineLength;
    EXPECT_EQ(view.document()->blockCount(), lines.size() - 1 + pieces);
    EXPECT_EQ(view.document()->findBlockByNumber(1500).text(), QStringLiteral("inside 1498"));
    const QColor string = view.highlighter().colorOf(CodeRole::String);
    EXPECT_EQ(formatOfCode(*view.document(), "def")->foreground().color(), view.highlighter().colorOf(CodeRole::Keyword));
    EXPECT_EQ(formatOfCode(*view.document(), "inside 2999")->foreground().color(), string);
    EXPECT_EQ(formatOfCode(*view.document(), "closed\"\"\"")->foreground().color(), string);
    const auto comment = formatOfCode(*view.document(), "# done");
    EXPECT_EQ(comment->foreground().color(), view.highlighter().colorOf(CodeRole::Comment));
    EXPECT_TRUE(comment->fontItalic());
    // The long line: no run of its own colour.
    const QTextBlock first = view.document()->findBlockByNumber(int(lines.size()) - 1);
    EXPECT_EQ(first.text(), longLine.left(CodeHighlighter::maxLineLength));
    for (auto it = first.begin(); !it.atEnd(); ++it)
        EXPECT_EQ(it.fragment().charFormat().foreground().color(), QColor(Qt::gray));
}

// A theme switch tells every widget the application font changed: the block
// keeps its monospace font and is not laid out again in another.
TEST(MarkdownCodeView, KeepsItsFontWhenTheApplicationFontChanges)
{
    MarkdownCodeView view(QStringLiteral("echo hi"), QStringLiteral("bash"), Qt::gray, false);
    view.show();
    ASSERT_TRUE(testenv::waitUntil([&] { return view.isHighlighted(); }));
    const QFont before = view.document()->defaultFont();
    const int revision = view.document()->revision();
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::dark("jungle"));
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::light("jungle"));
    EXPECT_EQ(view.document()->defaultFont(), before);
    EXPECT_EQ(view.document()->revision(), revision);
}

namespace {

// A table of rows "row i | 7i | some *text*" under a header, with the given delimiter row.
QString rowsTable(int rows, const QString &delimiter)
{
    QString markdown = QStringLiteral("| name | value | note |\n") + delimiter + QLatin1Char('\n');
    for (int i = 0; i < rows; ++i)
        markdown += QStringLiteral("| row %1 | %2 | some *text* |\n").arg(i).arg(i * 7);
    return markdown;
}

// The rows of every table in view, top to bottom, as cell texts.
std::vector<QStringList> tableRows(const QList<QWidget *> &pieces)
{
    std::vector<QStringList> rows;
    for (QWidget *piece : pieces) {
        auto *tv = qobject_cast<MarkdownTextView *>(piece);
        QTextTable *table = tv ? qobject_cast<QTextTable *>(tv->document()->rootFrame()->childFrames().value(0)) : nullptr;
        if (!table)
            continue;
        for (int r = 0; r < table->rows(); ++r) {
            QStringList cells;
            for (int c = 0; c < table->columns(); ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                QTextCursor cursor = cell.firstCursorPosition();
                cursor.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
                cells << cursor.selectedText();
            }
            rows.push_back(cells);
        }
    }
    return rows;
}

QTextTableFormat tableFormat(QWidget *piece)
{
    auto *tv = qobject_cast<MarkdownTextView *>(piece);
    auto *table = qobject_cast<QTextTable *>(tv->document()->rootFrame()->childFrames().value(0));
    return table ? table->format() : QTextTableFormat();
}

} // namespace

// A long table goes in a few rows per turn, as pieces that draw their columns alike,
// and loses no row or cell on the way.
TEST(MarkdownView, ALongTextIsParsedOnAWorkerAndOnlyTheLastTextIsShown)
{
    const auto longText = [](const QString &word) {
        QString text = QStringLiteral("| name | value |\n|---|---|\n");
        while (text.size() <= MarkdownView::parseAsideChars)
            text += QStringLiteral("| %1 | %2 |\n").arg(word).arg(text.size());
        return text;
    };
    const auto firstCell = [](const MarkdownView &view) {
        const auto doc = view.document();
        if (!doc || doc->blocks.empty() || doc->blocks[0].rows.size() < 2 || doc->blocks[0].rows[1].empty()
            || doc->blocks[0].rows[1][0].empty())
            return QString();
        return doc->blocks[0].rows[1][0][0].text.trimmed();
    };
    struct Case {
        const char *name;
        QStringList texts; // set one after another while no worker may run
        QString shownFirstCell;
    };
    const QList<Case> cases = {
        {"one long text", {longText("alpha")}, "alpha"},
        {"a second long text overtakes the first", {longText("alpha"), longText("beta")}, "beta"},
        {"a short text overtakes a long one", {longText("alpha"), "| name |\n|---|\n| short |\n"}, "short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MarkdownView view;
        view.resize(700, 500);
        view.show();
        {
            testenv::HeldPool pool;
            for (const QString &text : c.texts)
                view.setMarkdown(text);
            QCoreApplication::processEvents();
            // Nothing long was parsed on this thread: only a short last text is there yet.
            EXPECT_EQ(firstCell(view), c.texts.last().size() < MarkdownView::parseAsideChars ? c.shownFirstCell : QString());
        }
        ASSERT_TRUE(testenv::waitUntil([&] { return view.isBuilt(); }, 60000));
        testenv::spin(50); // a fixed quiet window: a parse that was overtaken would land now
        EXPECT_EQ(firstCell(view), c.shownFirstCell);
        EXPECT_TRUE(view.isBuilt());
    }
}

TEST(MarkdownView, LongTableGoesInAcrossTurnsWithSharedColumnWidths)
{
    const QString markdown = rowsTable(4000, QStringLiteral("|:---|---:|---|"));
    MarkdownView view;
    view.resize(700, 500);
    view.show();
    view.setMarkdown(markdown);
    // A text this long is parsed on a worker; the first turn that builds is the one looked at.
    EXPECT_FALSE(view.isBuilt());
    MarkdownPieces *pieces = nullptr;
    for (QDeadlineTimer deadline(60000); !pieces && !deadline.hasExpired();) {
        QCoreApplication::processEvents();
        pieces = view.column() ? view.column()->findChild<MarkdownPieces *>() : nullptr;
        if (!pieces)
            QThread::msleep(1);   // a turn of this polling loop
    }
    ASSERT_TRUE(pieces);
    EXPECT_FALSE(view.isBuilt());
    EXPECT_LT(tableRows(pieces->pieces()).size(), 400u);
    int turns = 0;
    ASSERT_TRUE(testenv::waitUntil([&] {
        ++turns;
        return view.isBuilt();
    }, 120000));
    EXPECT_GT(turns, 10);

    const QList<QWidget *> all = pieces->pieces();
    const auto rows = tableRows(all);
    ASSERT_EQ(rows.size(), 4001u);
    EXPECT_EQ(rows[0], (QStringList{"name", "value", "note"}));
    EXPECT_EQ(rows[2500], (QStringList{"row 2499", QString::number(2499 * 7), "some text"}));
    EXPECT_EQ(rows[4000], (QStringList{"row 3999", QString::number(3999 * 7), "some text"}));
    const QTextTableFormat first = tableFormat(all.first());
    EXPECT_EQ(first.headerRowCount(), 1);
    EXPECT_EQ(first.columnWidthConstraints().size(), 3);
    for (QWidget *piece : all) {
        const QTextTableFormat format = tableFormat(piece);
        EXPECT_EQ(format.columnWidthConstraints(), first.columnWidthConstraints());
        EXPECT_LE(qobject_cast<QTextTable *>(qobject_cast<MarkdownTextView *>(piece)->document()->rootFrame()
                                               ->childFrames().value(0))->rows() * 3,
                  MarkdownBlockBuilder::pieceCells + 3);
        EXPECT_EQ(piece->width(), all.first()->width());
    }
    // The header's alignment and the emphasis in the cells survive the cut.
    const auto *last = qobject_cast<MarkdownTextView *>(all.last());
    EXPECT_TRUE(formatOfCode(*last->document(), "text")->fontItalic());

    // A short table is still one table, sized to its content.
    view.setMarkdown("| a | b |\n|---|---|\n| 1 | 2 |\n");
    ASSERT_TRUE(testenv::waitUntil([&] { return view.isBuilt(); }));
    EXPECT_FALSE(view.column()->findChild<MarkdownPieces *>());
    const auto small = tableRows(view.column()->findChildren<QWidget *>());
    ASSERT_EQ(small.size(), 2u);
    EXPECT_TRUE(tableFormat(view.blocks().value(0)).columnWidthConstraints().isEmpty());
}

namespace {

struct GeometryChanges : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Resize || event->type() == QEvent::Move;
        return false;
    }
};

} // namespace

// A piece in place is not touched again while the rest go in: laid out by a layout, every
// piece was squeezed a few pixels each turn and the shown ones drawn again (12 ms a turn at
// 400 pieces), and the first ones were laid out at the width without the scroll bar first.
TEST(MarkdownView, PiecesInPlaceStayUntouchedWhileTheRestGoIn)
{
    const QString markdown = rowsTable(2000, QStringLiteral("|---|---|---|"));
    MarkdownView view;
    view.resize(700, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setMarkdown(markdown);
    MarkdownPieces *pieces = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] {
        pieces = view.column() ? view.column()->findChild<MarkdownPieces *>() : nullptr;
        return pieces && !pieces->pieces().isEmpty() && pieces->pieces().first()->isVisible();
    }, 60000));
    ASSERT_FALSE(view.isBuilt());
    QWidget *first = pieces->pieces().first();
    EXPECT_TRUE(view.verticalScrollBar()->isVisible());
    EXPECT_EQ(first->width(), view.viewport()->width());
    const QRect placed = first->geometry();
    int layouts = 0;
    QObject::connect(qobject_cast<MarkdownTextView *>(first)->document()->documentLayout(),
                     &QAbstractTextDocumentLayout::update, [&] { ++layouts; });
    GeometryChanges geometryChanges;
    first->installEventFilter(&geometryChanges);
    ASSERT_TRUE(testenv::waitUntil([&] { return view.isBuilt(); }, 120000));
    EXPECT_EQ(geometryChanges.count, 0);
    EXPECT_EQ(first->geometry(), placed);
    EXPECT_EQ(layouts, 0);
    EXPECT_EQ(tableRows(pieces->pieces()).size(), 2001u);
    // Each piece sits below the one before, and the stack comes to be as tall as they
    // are once the page has taken its last growth (a turn later: on a busy machine the
    // last fill can end the turn in which the view was built).
    int y = 0;
    for (QWidget *piece : pieces->pieces()) {
        EXPECT_EQ(piece->mapTo(pieces, QPoint(0, 0)).y(), y);
        y += piece->height();
    }
    EXPECT_TRUE(testenv::waitUntil([&] { return pieces->height() == y; })) << pieces->height() << " " << y;

    // A new width lays every piece out again at it.
    view.resize(500, 500);
    ASSERT_TRUE(testenv::waitUntil([&] { return pieces->pieces().last()->width() == view.viewport()->width(); }));
    EXPECT_EQ(pieces->height(), pieces->heightForWidth(pieces->width()));
}

// The bar comes with the first pieces, before the text's height is known; should the
// whole text fit, it goes again.
TEST(MarkdownView, ScrollBarForPiecesGoesWhenTheTextFits)
{
    QString markdown = QStringLiteral("| a | b | c |\n|---|---|---|\n");
    const int rows = MarkdownBlockBuilder::pieceCells; // over two pieces of three columns
    for (int i = 0; i < rows; ++i)
        markdown += QStringLiteral("| %1 | x | y |\n").arg(i);
    MarkdownView view;
    view.resize(700, 4000);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setMarkdown(markdown);
    ASSERT_TRUE(testenv::waitUntil([&] { return view.isBuilt(); }, 60000));
    auto *pieces = view.column()->findChild<MarkdownPieces *>();
    ASSERT_TRUE(pieces);
    ASSERT_LT(pieces->height(), view.viewport()->height());
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    ASSERT_TRUE(testenv::waitUntil([&] { return !view.verticalScrollBar()->isVisible(); }));
    EXPECT_EQ(pieces->width(), view.viewport()->width());
    EXPECT_EQ(tableRows(pieces->pieces()).size(), std::size_t(rows) + 1);
}

// A paragraph far longer than a few lines goes in as pieces of about pieceChars: cut
// after a space where there is one near the end, anywhere in one long word, never
// inside a surrogate pair, and together they read as the paragraph did.
TEST(MarkdownView, LongParagraphGoesInAsPiecesThatLoseNoText)
{
    const QString emoji = QStringLiteral("\U0001F600");
    const struct {
        QString text;
        bool cutAtSpaces;
    } cases[] = {
        {QString(40 * 1024, 'x'), false},
        {QStringLiteral("x") + emoji.repeated(10000), false},
        {QStringLiteral("word ").repeated(8000), true},
    };
    for (const auto &c : cases) {
        MarkdownView view;
        view.resize(700, 500);
        view.show();
        view.setMarkdown(QStringLiteral("Before\n\n") + c.text + QStringLiteral("\n\nAfter"));
        ASSERT_TRUE(testenv::waitUntil([&] { return view.isBuilt(); }, 60000));
        auto *pieces = view.column()->findChild<MarkdownPieces *>();
        ASSERT_TRUE(pieces);
        QString joined;
        const QList<QWidget *> all = pieces->pieces();
        ASSERT_GT(all.size(), 4);
        for (int i = 0; i < all.size(); ++i) {
            const QString text = qobject_cast<MarkdownTextView *>(all[i])->toPlainText();
            EXPECT_LE(text.size(), MarkdownBlockBuilder::pieceChars);
            EXPECT_FALSE(text.front().isLowSurrogate());
            EXPECT_FALSE(text.back().isHighSurrogate());
            if (c.cutAtSpaces && i + 1 < all.size()) {
                EXPECT_EQ(text.back(), ' ');
            }
            joined += text;
        }
        EXPECT_EQ(joined, c.cutAtSpaces ? c.text.trimmed() : c.text);
        EXPECT_EQ(view.blocks().size(), 3);
    }
}

// A layout gives a text view its width again and again, and a new height: none of that
// may lay its document out again (a long table's took a third of a millisecond a row).
TEST(MarkdownTextView, SameWidthIsNotLaidOutAgain)
{
    MarkdownTextView view;
    QTextCursor(view.document()).insertText(QStringLiteral("some words ").repeated(200));
    view.resize(300, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const int height = view.heightForWidth(300);
    int layouts = 0;
    QObject::connect(view.document()->documentLayout(), &QAbstractTextDocumentLayout::update, [&] { ++layouts; });
    view.resize(300, height);
    view.resize(300, height + 40);
    EXPECT_EQ(view.heightForWidth(300), height);
    view.repaint();
    EXPECT_EQ(layouts, 0);
    // A new width lays it out once it is drawn, and its height follows.
    view.resize(150, height);
    view.repaint();
    EXPECT_GT(layouts, 0);
    EXPECT_GT(view.heightForWidth(150), height);
}

// One 40 KB line is cut into pieces of the highlighter's cap; an edit puts in about
// one of them, so the first fill, made while the page is built, stops at its budget
// (sixteen pieces in one edit took longer than a frame).
TEST(MarkdownCodeView, OneLongLineGoesInAFewPiecesPerEdit)
{
    QString json = QStringLiteral("[");
    for (int i = 0; json.size() < 40 * 1024; ++i)
        json += QStringLiteral("{\"k%1\":\"v\",\"n\":%1},").arg(i);
    json += QStringLiteral("{}]");
    MarkdownCodeView view(json, QStringLiteral("json"), Qt::gray, false);
    EXPECT_LT(view.document()->blockCount(), 16);
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(testenv::waitUntil([&] { return view.isHighlighted(); }));
    QString joined;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        joined += b.text();
    EXPECT_EQ(joined, json);
}

// A theme switch builds the page again; what it replaces is hidden at once and deleted
// a few widgets per turn (a long table's pieces took tens of milliseconds at once). The
// table is long enough that deleting its 500 pieces takes several turns' budgets.
TEST(MarkdownView, ThemeSwitchDeletesTheOldPiecesAcrossTurns)
{
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::light("jungle"));
    QString markdown = QStringLiteral("| a | b |\n|---|---|\n");
    for (int i = 0; i < 8000; ++i)
        markdown += QStringLiteral("| %1 | x |\n").arg(i);
    MarkdownView view;
    view.resize(600, 400);
    view.show();
    view.setMarkdown(markdown);
    ASSERT_TRUE(testenv::waitUntil([&] { return view.isBuilt(); }, 60000));
    QList<QPointer<QWidget>> old;
    for (QWidget *piece : view.column()->findChild<MarkdownPieces *>()->pieces())
        old.append(piece);
    QPointer<QWidget> oldColumn = view.column();
    const auto alive = [&] { return std::count_if(old.cbegin(), old.cend(), [](const auto &p) { return !p.isNull(); }); };

    // Looked at every turn of the event loop: some turn sees the old pieces partly deleted.
    bool partly = false;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto n = alive();
        partly = partly || (n > 0 && n < old.size());
    });
    probe.start();
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::dark("jungle"));
    ASSERT_TRUE(testenv::waitUntil([&] { return view.column() != oldColumn; }));
    EXPECT_FALSE(oldColumn && oldColumn->isVisible());
    ASSERT_TRUE(testenv::waitUntil([&] { return alive() == 0 && !oldColumn; }, 60000));
    probe.stop();
    EXPECT_TRUE(partly);
    ASSERT_TRUE(testenv::waitUntil([&] { return view.isBuilt(); }, 60000));
    EXPECT_EQ(tableRows(view.column()->findChild<MarkdownPieces *>()->pieces()).size(), 8001u);
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::light("jungle"));
}
