#include "services/proxy_lifecycle.h"
#include "support/test_env.h"
#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

QString readSource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every C++ file of the product's own code, by its path under the source folder.
QStringList productSources()
{
    QStringList files;
    for (const char *folder : {"app", "contract", "engine", "host", "helper"}) {
        QDirIterator it(testenv::sourceDir() + QLatin1Char('/') + QLatin1String(folder), {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    return files;
}

// The lines logged while it lives, with their category and level.
class LoggedLines {
public:
    struct Line {
        QString category;
        QtMsgType type;
        QString message;
    };
    LoggedLines()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LoggedLines::record);
    }
    ~LoggedLines() { qInstallMessageHandler(m_previous); }
    LoggedLines(const LoggedLines &) = delete;
    LoggedLines &operator=(const LoggedLines &) = delete;
    QList<Line> in(const QString &category) const
    {
        QList<Line> found;
        for (const Line &line : s_lines)
            if (line.category == category)
                found << line;
        return found;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines.append({QLatin1String(context.category), type, message});
    }
    static inline QList<Line> s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// The categories the code defines are the ones CONTRIBUTING.md tells a developer
// to switch on, and no log line of the product goes around them.
TEST(LogCategories, EveryLogLineIsInADocumentedCategory)
{
    const QStringList files = productSources();
    ASSERT_FALSE(files.isEmpty()) << testenv::sourceDir().toStdString();

    const QRegularExpression definition(QStringLiteral(R"(Q_LOGGING_CATEGORY\(\s*\w+\s*,\s*"([^"]+)\")"));
    // A log call without a category, or a line printed to stderr with a prefix of its own.
    const QRegularExpression uncategorised(QStringLiteral(R"(\bq(Debug|Info|Warning|Critical)\s*\(|fprintf\(stderr,\s*"\[)"));
    QSet<QString> defined;
    for (const QString &path : files) {
        const QString text = readSource(path);
        for (auto it = definition.globalMatch(text); it.hasNext();) {
            const QString name = it.next().captured(1);
            EXPECT_TRUE(name.startsWith(QLatin1String("quorvix."))) << name.toStdString();
            EXPECT_FALSE(defined.contains(name)) << "defined twice: " << name.toStdString();
            defined.insert(name);
        }
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_FALSE(uncategorised.match(lines[i]).hasMatch())
                << path.toStdString() << ':' << i + 1 << ": " << lines[i].trimmed().toStdString();
    }

    const QString guide = readSource(testenv::sourceDir() + QStringLiteral("/CONTRIBUTING.md"));
    const qsizetype start = guide.indexOf(QLatin1String("\n## Logging\n"));
    ASSERT_GE(start, 0) << "CONTRIBUTING.md has no Logging section";
    const qsizetype end = guide.indexOf(QLatin1String("\n## "), start + 1);
    const QString section = guide.mid(start, end < 0 ? -1 : end - start);
    QSet<QString> documented;
    const QRegularExpression row(QStringLiteral(R"(^\| `(quorvix\.[a-z0-9.]+)` \|)"), QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(section); it.hasNext();)
        documented.insert(it.next().captured(1));
    EXPECT_EQ(documented, defined);
    // The areas a developer follows a connect through.
    for (const char *name : {"quorvix.proxy", "quorvix.account", "quorvix.host.helper", "quorvix.share"})
        EXPECT_TRUE(defined.contains(QLatin1String(name))) << name;
    EXPECT_STREQ(lcProxy().categoryName(), "quorvix.proxy");
}

// Each change of the proxy's status is one line in quorvix.proxy, saying from
// what to what and why; a status that does not change logs nothing.
TEST(LogCategories, ProxyLifecycleLogsEachChangeOfItsStatus)
{
    LoggedLines log;
    {
        ProxyLifecycle lifecycle;
        const QVariantMap ports{{QStringLiteral("socksPort"), int(Setting::socksPort.get())}};
        const QVariantMap running{{QStringLiteral("success"), true}};
        lifecycle.observeProbe(ports, running);
        ASSERT_EQ(lifecycle.phase(), ProxyStatus::Phase::connected);
        lifecycle.observeProbe(ports, running);
        // Closed and not restarting: the owner tells the host (none here, so that fails) and settles.
        lifecycle.observeProbe(ports, {{QStringLiteral("success"), false}, {QStringLiteral("restarting"), false}});
        ASSERT_TRUE(testenv::waitUntil([&] { return lifecycle.phase() != ProxyStatus::Phase::disconnecting; }, 10000));
    }
    const QList<LoggedLines::Line> lines = log.in(QStringLiteral("quorvix.proxy"));
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0].type, QtInfoMsg);
    EXPECT_EQ(lines[0].message, QStringLiteral("disconnected -> connected: a status probe found the service running"));
    EXPECT_EQ(lines[1].type, QtInfoMsg);
    EXPECT_EQ(lines[1].message, QStringLiteral("connected -> disconnecting: the service ended and does not come back"));
    // Every status line says from what to what, and why.
    const QRegularExpression change(QStringLiteral(R"(^([a-z]+) -> ([a-z]+): \S)"));
    for (const LoggedLines::Line &line : lines) {
        if (line.type != QtInfoMsg)
            continue;
        const QRegularExpressionMatch m = change.match(line.message);
        ASSERT_TRUE(m.hasMatch()) << line.message.toStdString();
        EXPECT_NE(m.captured(1), m.captured(2)) << line.message.toStdString();
    }
}
