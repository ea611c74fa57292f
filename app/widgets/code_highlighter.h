#pragma once
// Colours the code of a fenced block by a small grammar of its language: an
// ordered list of patterns, and spans (block comments, long strings) that may
// run over several lines.
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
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

class CodeHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    CodeHighlighter(QTextDocument *document, const CodeGrammar &grammar, bool dark);

    const CodeGrammar &grammar() const { return m_grammar; }
    QColor colorOf(CodeRole role) const;

protected:
    void highlightBlock(const QString &text) override;

private:
    // From pos inside span index: formats up to the span's end; the position after it, or -1 when it runs on.
    int finishSpan(const QString &text, int pos, int index);

    const CodeGrammar &m_grammar;
    bool m_dark;
};
