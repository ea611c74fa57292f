#pragma once
// Colours the code of a fenced block by a small grammar of its language: an
// ordered list of patterns, and spans (block comments, long strings) that may
// run over several lines. One line at a time, in time linear in its length,
// so a view can colour a long block a few hundred lines per turn.
#include <QList>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextLayout>
#include <vector>

enum class CodeRole { Keyword, Control, Type, Builtin, String, Number, Comment, Function, Key, Variable, Section };

struct CodeGrammar {
    struct Rule {
        QRegularExpression pattern;
        CodeRole role;
    };
    struct Span {
        QRegularExpression start;
        QRegularExpression end;
        CodeRole role;
    };
    QString name;              // "plain" for a block of no or an unknown language
    std::vector<Rule> rules;   // earlier rules win a tie
    std::vector<Span> spans;

    // The grammar for a fence's language tag ("sh", "yml", "ts", "c++" ... or anything else).
    static const CodeGrammar &forLanguage(const QString &language);
};

class CodeHighlighter {
public:
    // Longer lines are left plain: a minified file's one line would cost more than it shows.
    static constexpr int maxLineLength = 2000;

    CodeHighlighter(const CodeGrammar &grammar, bool dark);

    const CodeGrammar &grammar() const { return m_grammar; }
    QColor colorOf(CodeRole role) const;

    // The coloured runs of one line. state is the span the line begins inside
    // (0: none) and becomes the one the next line begins inside.
    QList<QTextLayout::FormatRange> highlightLine(const QString &text, int *state) const;

private:
    QTextCharFormat formatOf(CodeRole role) const;

    const CodeGrammar &m_grammar;
    bool m_dark;
};
