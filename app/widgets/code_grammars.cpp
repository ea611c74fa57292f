// The grammars of the languages help texts show code in.
#include "widgets/code_highlighter.h"

#include <QHash>

namespace {

using Role = CodeRole;

QRegularExpression re(const QString &pattern, bool multiline = false)
{
    return QRegularExpression(pattern, multiline ? QRegularExpression::MultilineOption
                                                 : QRegularExpression::NoPatternOption);
}

QString words(const QStringList &list) { return QStringLiteral("\\b(?:") + list.join('|') + QStringLiteral(")\\b"); }

const QString kDoubleQuoted = QStringLiteral(R"("(?:[^"\\]|\\.)*")");
const QString kSingleQuoted = QStringLiteral(R"('(?:[^'\\]|\\.)*')");
const QString kNumber = QStringLiteral(R"(\b(?:0[xX][0-9A-Fa-f']+|0[bB][01']+|\d[\d']*(?:\.\d+)?(?:[eE][+-]?\d+)?)[uUlLfF]*\b)");

CodeGrammar bash()
{
    CodeGrammar g;
    g.name = "bash";
    g.rules = {
        {re(R"((?:^|(?<=\s))#.*$)"), Role::Comment},
        {re(kDoubleQuoted), Role::String},
        {re(R"('[^']*')"), Role::String},
        {re(R"(\$\{[^}]*\}|\$[A-Za-z_][A-Za-z0-9_]*|\$[0-9@#?*!$-])"), Role::Variable},
        {re(words({"if", "then", "else", "elif", "fi", "for", "while", "until", "do", "done", "case", "esac",
                   "in", "function", "return", "exit", "break", "continue", "select"})), Role::Control},
        {re(words({"local", "export", "readonly", "declare", "unset", "set", "source", "alias"})), Role::Keyword},
        {re(R"((?:^|(?<=[\s;|&(]))(?:echo|cd|sudo|apt|apt-get|curl|wget|chmod|chown|mkdir|rm|cp|mv|ls|cat|grep|sed|awk|printf|read|test|brew|git|kill|ps|systemctl|tar|unzip|ssh|scp|open|xattr|defaults|launchctl|pip|npm|python3?)\b)"),
         Role::Builtin},
        {re(R"((?:^|(?<=\s))--?[A-Za-z][\w-]*)"), Role::Type},
        {re(R"(\b\d+\b)"), Role::Number},
    };
    return g;
}

CodeGrammar json()
{
    CodeGrammar g;
    g.name = "json";
    g.rules = {
        {re(kDoubleQuoted + R"((?=\s*:))"), Role::Key},
        {re(kDoubleQuoted), Role::String},
        {re(R"(-?\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b)"), Role::Number},
        {re(words({"true", "false", "null"})), Role::Keyword},
        {re(R"(//.*$)"), Role::Comment},
    };
    return g;
}

CodeGrammar yaml()
{
    CodeGrammar g;
    g.name = "yaml";
    g.rules = {
        {re(R"((?:^|(?<=\s))#.*$)"), Role::Comment},
        {re(R"(^\s*(?:-\s+)?[^\s#:'"][^#:]*?(?=:(?:\s|$)))"), Role::Key},
        {re(R"(^\s*(?:-\s+)?(?:"[^"]*"|'[^']*')(?=:(?:\s|$)))"), Role::Key},
        {re(kDoubleQuoted), Role::String},
        {re(R"('(?:[^']|'')*')"), Role::String},
        {re(R"(^(?:---|\.\.\.)\s*$)"), Role::Section},
        {re(R"([&*][A-Za-z0-9_-]+)"), Role::Variable},
        {re(R"(![A-Za-z0-9_!-]*)"), Role::Type},
        {re(words({"true", "false", "yes", "no", "on", "off", "null"}) + "|~"), Role::Keyword},
        {re(R"(-?\b\d+(?:\.\d+)?\b)"), Role::Number},
    };
    return g;
}

CodeGrammar ini()
{
    CodeGrammar g;
    g.name = "ini";
    g.rules = {
        {re(R"(^\s*[;#].*$)"), Role::Comment},
        {re(R"(^\s*\[[^\]]*\])"), Role::Section},
        {re(R"(^\s*[^=:\s;#\[][^=:]*?(?=\s*[=:]))"), Role::Key},
        {re(kDoubleQuoted), Role::String},
        {re(kSingleQuoted), Role::String},
        {re(words({"true", "false", "yes", "no", "on", "off"})), Role::Keyword},
        {re(R"(-?\b\d+(?:\.\d+)?\b)"), Role::Number},
    };
    return g;
}

CodeGrammar python()
{
    CodeGrammar g;
    g.name = "python";
    g.spans = {
        {re(R"([rRbBuUfF]{0,2}""")"), re(R"(""")"), Role::String},
        {re(R"([rRbBuUfF]{0,2}''')"), re(R"(''')"), Role::String},
    };
    g.rules = {
        {re(R"(#.*$)"), Role::Comment},
        {re("[rRbBuUfF]{0,2}" + kDoubleQuoted), Role::String},
        {re("[rRbBuUfF]{0,2}" + kSingleQuoted), Role::String},
        {re(R"(@[A-Za-z_][\w.]*)"), Role::Builtin},
        {re(words({"if", "elif", "else", "for", "while", "break", "continue", "return", "try", "except",
                   "finally", "raise", "with", "yield", "pass", "match", "case", "await"})), Role::Control},
        {re(words({"def", "class", "import", "from", "as", "global", "nonlocal", "lambda", "and", "or", "not",
                   "in", "is", "del", "assert", "async", "True", "False", "None"})), Role::Keyword},
        {re(words({"print", "len", "range", "int", "str", "float", "bool", "list", "dict", "set", "tuple",
                   "open", "super", "isinstance", "enumerate", "zip", "map", "filter", "sorted", "type",
                   "self", "cls", "Exception"})), Role::Type},
        {re(R"(\b[A-Za-z_]\w*(?=\s*\())"), Role::Function},
        {re(kNumber), Role::Number},
    };
    return g;
}

CodeGrammar javascript()
{
    CodeGrammar g;
    g.name = "javascript";
    g.spans = {
        {re(R"(/\*)"), re(R"(\*/)"), Role::Comment},
        {re(R"(`)"), re(R"((?<!\\)`)"), Role::String},
    };
    g.rules = {
        {re(R"(//.*$)"), Role::Comment},
        {re(kDoubleQuoted), Role::String},
        {re(kSingleQuoted), Role::String},
        {re(words({"if", "else", "for", "while", "do", "switch", "case", "default", "break", "continue",
                   "return", "throw", "try", "catch", "finally", "await", "yield"})), Role::Control},
        {re(words({"var", "let", "const", "function", "class", "extends", "new", "delete", "typeof",
                   "instanceof", "in", "of", "import", "export", "from", "as", "async", "static", "get",
                   "set", "this", "super", "void", "interface", "type", "enum", "implements", "private",
                   "public", "protected", "readonly", "declare", "namespace", "abstract", "keyof"})),
         Role::Keyword},
        {re(words({"true", "false", "null", "undefined", "NaN", "Infinity"})), Role::Keyword},
        {re(words({"string", "number", "boolean", "any", "unknown", "never", "object", "Promise", "Array",
                   "Map", "Set", "console", "window", "document", "JSON", "Math"})), Role::Type},
        {re(R"(\b[A-Za-z_$][\w$]*(?=\s*\())"), Role::Function},
        {re(kNumber), Role::Number},
    };
    return g;
}

CodeGrammar cpp()
{
    CodeGrammar g;
    g.name = "cpp";
    g.spans = {{re(R"(/\*)"), re(R"(\*/)"), Role::Comment}};
    g.rules = {
        {re(R"(//.*$)"), Role::Comment},
        {re(R"(^\s*#\s*[A-Za-z]+)"), Role::Control},
        {re(R"(<[\w./+-]+>(?=\s*$))"), Role::String},
        {re(kDoubleQuoted), Role::String},
        {re(R"('(?:[^'\\]|\\.)+')"), Role::String},
        {re(words({"if", "else", "for", "while", "do", "switch", "case", "default", "break", "continue",
                   "return", "goto", "throw", "try", "catch", "co_await", "co_return", "co_yield"})),
         Role::Control},
        {re(words({"struct", "class", "union", "enum", "typedef", "using", "namespace", "template",
                   "typename", "public", "private", "protected", "virtual", "override", "final", "static",
                   "const", "constexpr", "consteval", "inline", "extern", "volatile", "mutable", "explicit",
                   "friend", "operator", "new", "delete", "sizeof", "this", "nullptr", "true", "false",
                   "noexcept", "auto", "register", "static_cast", "dynamic_cast", "reinterpret_cast",
                   "const_cast", "decltype", "concept", "requires", "NULL"})),
         Role::Keyword},
        {re(words({"void", "bool", "char", "short", "int", "long", "float", "double", "signed", "unsigned",
                   "size_t", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t",
                   "uint64_t", "wchar_t", "char16_t", "char32_t", "std"})),
         Role::Type},
        {re(R"(\b[A-Za-z_]\w*(?=\s*\())"), Role::Function},
        {re(kNumber), Role::Number},
    };
    return g;
}

CodeGrammar plain()
{
    CodeGrammar g;
    g.name = "plain";
    return g;
}

} // namespace

const CodeGrammar &CodeGrammar::forLanguage(const QString &language)
{
    static const CodeGrammar grammars[] = {bash(), json(), yaml(), ini(), python(), javascript(), cpp(), plain()};
    static const QHash<QString, int> aliases = {
        {"bash", 0}, {"sh", 0}, {"shell", 0}, {"zsh", 0}, {"console", 0}, {"shellscript", 0},
        {"json", 1}, {"jsonc", 1}, {"json5", 1},
        {"yaml", 2}, {"yml", 2},
        {"ini", 3}, {"conf", 3}, {"cfg", 3}, {"toml", 3}, {"properties", 3}, {"desktop", 3},
        {"python", 4}, {"py", 4}, {"python3", 4},
        {"javascript", 5}, {"js", 5}, {"jsx", 5}, {"mjs", 5}, {"typescript", 5}, {"ts", 5}, {"tsx", 5},
        {"c", 6}, {"h", 6}, {"cpp", 6}, {"c++", 6}, {"cxx", 6}, {"cc", 6}, {"hpp", 6}, {"objc", 6},
        {"objective-c", 6}};
    return grammars[aliases.value(language.trimmed().toLower(), 7)];
}
