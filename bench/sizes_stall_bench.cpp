// Large inputs and the UI thread: the longest time its event loop does not come
// round (longest_stall_ms) while a help document with a long code block, a long
// table or a long word is shown or recoloured, while a large rule file is opened
// in the rule editor, while the control interface takes 1 MiB bodies, while a
// start unpacks a rule database of a few MB, while the remote configuration is
// taken in, while a start carries megabytes of route rules, while 6 MB are pasted
// into a rule file and saved, and while the advanced rules dialog opens and saves
// a file of 15 MB and of 20 MB (past the rule editor's limit).
// It builds against older trees too: what they lack is asked for with requires.
#include "bench_root.h"
#include "bench_text.h"
#include "stall_clock.h"

#include "controllers/translation_controller.h"
#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/plugin_registry.h"
#include "engine/preferences.h"
#include "engine/registry.h"
#include "engine/theme.h"
#include "screens/network_acceleration/subpages/advanced_rules_page.h"
#include "screens/network_acceleration/subpages/rule_editor_page.h"
#include "screens/network_acceleration/subpages/rule_editor_website_tab.h"
#include "services/auth_service.h"
#include "services/background_service.h"
#include "services/http_server_service.h"
#include "services/proxy_service.h"
#include "support/test_env.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/server_core_files.h"
#include "utils/server_core_manage.h"
#include "widgets/markdown_code_view.h"
#include "widgets/markdown_view.h"
#include "host/zintra_proxy_plugin.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#if __has_include("engine/allocator_policy.h")
#include "engine/allocator_policy.h"
#define BENCH_ALLOCATOR_POLICY 1
#endif

namespace {

using bench::longestStallMs;
using bench::pause;
using bench::reportStalls;

// ---- help documents

QString codeBlock(int lines)
{
    QString code = QStringLiteral("```python\n");
    for (int i = 0; i < lines; ++i)
        code += QStringLiteral("def f%1(x):  # step %1\n    return x * %1 + len(\"text %1\")\n").arg(i);
    return code + QStringLiteral("```\n");
}

QString jsonLine(int bytes)
{
    QString line = QStringLiteral("```json\n[");
    for (int i = 0; line.size() < bytes; ++i)
        line += QStringLiteral("{\"k%1\":\"v\",\"n\":%1,\"t\":true},").arg(i);
    return line + QStringLiteral("{}]\n```\n");
}

QString pipeTable(int rows)
{
    QString t = QStringLiteral("| name | value | note |\n|---|---|---|\n");
    for (int i = 0; i < rows; ++i)
        t += QStringLiteral("| row %1 | %2 | some *text* |\n").arg(i).arg(i * 7);
    return t;
}

QString htmlTable(int rows)
{
    QString t = QStringLiteral("<table>\n");
    for (int i = 0; i < rows; ++i)
        t += QStringLiteral("<tr><td>row %1</td><td><a href=\"#%1\">%1</a></td></tr>\n").arg(i);
    return t + QStringLiteral("</table>\n");
}

QString helpDocument(int which)
{
    switch (which) {
    case 0: return QStringLiteral("# Help\n\nSome text.\n\n") + codeBlock(2000); // 4,000 lines
    case 1: return jsonLine(40 * 1024);
    case 2: return pipeTable(4000);
    case 3: return htmlTable(4000);
    case 4: return bench::repeated(QStringLiteral("<a "), 160);
    default: return QStringLiteral("A ") + QString(40 * 1024, QLatin1Char('x')) + QStringLiteral(" word.\n");
    }
}

const char *const kHelpNames[] = {"4000-line code block", "40 KB JSON line", "4000-row table", "4000-row HTML table",
                                  "160 KB of <a", "40 KB word"};

// Every code block has its colours (older trees colour them as they are made).
template <typename Code = MarkdownCodeView>
bool highlighted(const MarkdownView &view)
{
    if (!view.isBuilt())
        return false;
    if constexpr (requires(const Code &v) { v.isHighlighted(); }) {
        for (const Code *code : view.findChildren<Code *>())
            if (!code->isHighlighted())
                return false;
    }
    return true;
}

MarkdownView *helpView()
{
    auto *view = new MarkdownView(engine::AppHost::instance().window());
    view->setGeometry(0, 0, 900, 700);
    view->show();
    return view;
}

void BM_HelpDocumentShown(benchmark::State &state)
{
    const QString markdown = helpDocument(int(state.range(0)));
    state.SetLabel(kHelpNames[state.range(0)]);
    std::vector<double> stalls;
    for (auto _ : state) {
        MarkdownView *view = helpView();
        const double ms = longestStallMs([&] { view->setMarkdown(markdown); }, [&] { return highlighted(*view); }, 600000);
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        delete view;
        pause(100);
    }
    reportStalls(state, stalls);
}
BENCHMARK(BM_HelpDocumentShown)->DenseRange(0, 5)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_HelpThemeSwitch(benchmark::State &state)
{
    const QString markdown = helpDocument(int(state.range(0)));
    state.SetLabel(kHelpNames[state.range(0)]);
    MarkdownView *view = helpView();
    view->setMarkdown(markdown);
    bench::runLoopUntil([&] { return highlighted(*view); }, 600000);
    std::vector<double> stalls;
    bool dark = false;
    for (auto _ : state) {
        dark = !dark;
        const double ms = longestStallMs(
            [&] {
                engine::AppTheme::instance().setTheme(dark ? engine::ThemeBuilder::dark("jungle") : engine::ThemeBuilder::light("jungle"));
            },
            bench::settledAfter([&] { return highlighted(*view); }, 50), 600000);
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        pause(100);
    }
    delete view;
    reportStalls(state, stalls);
}
BENCHMARK(BM_HelpThemeSwitch)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// ---- rule files

template <typename Tab = RuleEditorWebsiteTab>
bool contentLoading(const Tab *tab)
{
    if constexpr (requires(const Tab &t) { t.isLoadingContent(); })
        return tab->isLoadingContent();
    return false;
}

// The rule editor shown in window, on its website rules tab.
RuleEditorPage *websiteRulesPage(QMainWindow *window)
{
    auto *page = new RuleEditorPage(window);
    page->setGeometry(0, 0, 1000, 740);
    page->show();
    pause(100);
    QTest::mouseClick(page->findChild<QWidget *>(QStringLiteral("ruleTab_1")), Qt::LeftButton);
    pause(100);
    return page;
}

void BM_OpenRuleFile(benchmark::State &state)
{
    const qint64 megabytes = state.range(0);
    state.SetLabel(std::to_string(megabytes) + " MB");
    const QString dir = CommonUtil::getMydataDirectory() + QStringLiteral("/rules");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    {
        QFile file(dir + QStringLiteral("/blocklist.txt"));
        file.open(QIODevice::WriteOnly);
        QByteArray chunk;
        for (int i = 0; chunk.size() < (1 << 20); ++i)
            chunk += "DOMAIN-SUFFIX,ads" + QByteArray::number(i) + ".tracker.example,REJECT\n";
        for (qint64 i = 0; i < megabytes; ++i)
            file.write(chunk.left(1 << 20));
    }
    QMainWindow *window = engine::AppHost::instance().window();
    std::vector<double> stalls;
    for (auto _ : state) {
        RuleEditorPage *page = websiteRulesPage(window);
        auto *tab = page->findChild<RuleEditorWebsiteTab *>(QStringLiteral("websiteRulesTab"));
        QWidget *entry = page->findChild<QWidget *>(QStringLiteral("ruleEntry_1"));
        if (!tab || !entry) {
            state.SkipWithError("no rule file in the list");
            return;
        }
        bool clicked = false;
        // The frames after the file is shown count too: a large text is laid out as it scrolls into view.
        const double ms = longestStallMs(
            [&] {
                QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
                clicked = true;
            },
            bench::settledAfter([&] { return clicked && !contentLoading(tab); }, 200), 600000);
        state.counters["shown_kb"] = page->findChild<QPlainTextEdit *>(QStringLiteral("ruleContentField"))->document()->characterCount() / 1024.0;
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        delete page;
        pause(200);
    }
    reportStalls(state, stalls);
}
BENCHMARK(BM_OpenRuleFile)->Arg(5)->Arg(40)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// ---- the control interface

// A JSON object of 1 MiB: one array of empty arrays, the costliest body to parse and to write back.
QByteArray mebibyteBody()
{
    const qsizetype size = HttpServerService::kMaxBodyBytes;
    QByteArray body = "{\"a\":[";
    while (body.size() + 3 + 2 < size)
        body += "[],";
    body += "[]";
    while (body.size() + 2 < size)
        body += ' ';
    return body + "]}";
}

const char *const kRoutes[] = {"/", "/health", "/api/status", "/api/info", "/api/echo", "/api/proxy/start", "/api/proxy/stop", "/no/such/path"};

void BM_ControlInterfaceBody(benchmark::State &state)
{
    const char *path = kRoutes[state.range(0)];
    state.SetLabel(path);
    const QByteArray body = mebibyteBody();
    bool running = false;
    ProxyControl control;
    control.getCurrentServerConfig = []() -> QCoro::Task<ServerRecord> { co_return ServerRecord{{"id", "1"}}; };
    control.startProxy = [&running](ServerRecord) -> QCoro::Task<QVariantMap> {
        running = true;
        co_return QVariantMap{{"success", true}};
    };
    control.stopProxy = [&running]() -> QCoro::Task<bool> {
        running = false;
        co_return true;
    };
    control.isRunning = [&running] { return running; };
    control.notifyEvent = [](int) {};
    HttpServerService &service = HttpServerService::instance();
    service.setProxyControl(control);
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), 0);
    testenv::await(service.startServer());
    std::vector<double> stalls;
    for (auto _ : state) {
        running = std::string_view(path) == "/api/proxy/stop";
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QHostAddress::LocalHost, service.port());
        socket.waitForConnected(2000);
        QByteArray reply;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply += socket.readAll(); });
        const double ms = longestStallMs(
            [&] {
                socket.write(QByteArray("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(service.port())
                             + "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            },
            [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 60000);
        state.counters["status"] = reply.mid(9, 3).toInt();
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        pause(50);
    }
    testenv::await(service.stopServer());
    service.setProxyControl({});
    reportStalls(state, stalls);
}
BENCHMARK(BM_ControlInterfaceBody)->DenseRange(0, 7)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- a start with a rule database of a few MB

// The rule database as shipped, but full size: the geo-IP data, the three lists
// and thousands of small modules, deflated.
QByteArray ruleDatabase()
{
    const QString path = QDir::tempPath() + QStringLiteral("/quorvix-bench-defdb-%1.zip").arg(QCoreApplication::applicationPid());
    QFile::remove(path);
    int error = 0;
    zip_t *zip = zip_open(path.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    std::vector<QByteArray> keep;
    auto add = [&](const QString &name, QByteArray data) {
        keep.push_back(std::move(data));
        zip_source_t *source = zip_source_buffer(zip, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
    };
    QRandomGenerator random(7);
    QByteArray geoip(3 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < geoip.size(); ++i)
        geoip[i] = char(random.bounded(i % 64 < 48 ? 16 : 256));
    add(QStringLiteral("defdb/geoip.dat"), geoip);
    for (const char *list : {"sr_direct_list", "sr_proxy_list", "sr_reject_list"}) {
        QByteArray text = "{+forward-rule}\n";
        for (int i = 0; text.size() < (400 << 10); ++i)
            text += ".site" + QByteArray::number(random.generate() % 100000) + ".example\n";
        add(QStringLiteral("defdb/%1.module").arg(QLatin1String(list)), text);
    }
    for (int i = 0; i < 4000; ++i) {
        QByteArray text;
        for (int j = 0; j < 24; ++j)
            text += "DOMAIN-SUFFIX,host" + QByteArray::number(random.generate() % 1000000) + ".example,PROXY\n";
        add(QStringLiteral("defdb/modules/m%1.module").arg(i), text);
    }
    zip_close(zip);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll();
    file.remove();
    return bytes;
}

// Unpacks as the start does; the task ends when the files are in place.
template <typename Manager = ServerCoreManager>
QCoro::Task<> unpack(QByteArray archive, QString data)
{
    if constexpr (requires { Manager::unpackRuleDatabase(archive, data); })
        co_await Manager::unpackRuleDatabase(std::move(archive), std::move(data));
    else
        CoreFiles::unzipInto(archive, data);
}

QCoro::Task<> startFiles(QByteArray archive, QString data, bool *done)
{
    co_await unpack(std::move(archive), std::move(data));
    co_await ServerCoreManager::buildAllHttpConfig();
    *done = true;
}

void BM_StartWithRuleDatabase(benchmark::State &state)
{
    const QByteArray archive = ruleDatabase();
    state.counters["archive_mb"] = archive.size() / 1048576.0;
    const QString data = CoreFiles::dataDir();
    std::vector<double> stalls;
    for (auto _ : state) {
        QDir(data + QStringLiteral("/defdb")).removeRecursively();
        QDir().mkpath(data);
        pause(50);
        bool done = false;
        std::optional<QCoro::Task<>> task;
        const double ms = longestStallMs([&] { task.emplace(startFiles(archive, data, &done)); }, [&] { return done; }, 120000);
        if (!done || !QFile::exists(data + QStringLiteral("/defdb/modules/m3999.module"))) {
            state.SkipWithError("the rule database was not unpacked");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
    }
    reportStalls(state, stalls);
}
BENCHMARK(BM_StartWithRuleDatabase)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- the remote configuration, at start and at the hourly check

// Serves one prepared HTTP answer to every connection, on a thread of its own:
// writing megabytes from the UI thread would be counted as the app's stall.
class ConfigServer {
public:
    explicit ConfigServer(QByteArray body)
    {
        m_reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length);
        ::listen(m_listener, 8);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ConfigServer()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    void serve()
    {
        while (!m_stopping) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(client, buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            for (qsizetype sent = 0; sent < m_reply.size();) {
                const ssize_t n = ::send(client, m_reply.constData() + sent, size_t(m_reply.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(client);
        }
    }

    QByteArray m_reply;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// A document of that many entries, or (0) as many as fit in the download's cap.
QByteArray configDocument(int entries, int *count)
{
    const qint64 cap = 4 << 20;
    QByteArray body = "{\"status\":1,\"configs\":[";
    int n = 0;
    for (; entries == 0 || n < entries; ++n) {
        const QByteArray entry = (n ? "," : "") + QByteArray("{\"name\":\"k") + QByteArray::number(n) + "\",\"value\":\"v"
            + QByteArray::number(n % 10) + "\"}";
        if (entries == 0 && body.size() + entry.size() + 2 > cap)
            break;
        body += entry;
    }
    *count = n;
    return body + "]}";
}

QCoro::Task<> downloadConfig(bool *done)
{
    co_await BackgroundService::instance().doDownloadConfig();
    *done = true;
}

// Argument 0: the entries (0: the 4 MiB cap); argument 1: 0 at start (nothing of
// it stored yet), 1 at the hourly check (the same document already stored).
void BM_RemoteConfiguration(benchmark::State &state)
{
    int count = 0;
    const QByteArray document = configDocument(int(state.range(0)), &count);
    const bool hourly = state.range(1) == 1;
    state.SetLabel(std::to_string(count) + " entries, " + std::to_string(document.size() / 1024) + " KB, "
                   + (hourly ? "hourly check" : "start"));
    ConfigServer server(document);
    qputenv("QUORVIX_ENDPOINT_DEFAULTCONFIGBASEURL", server.baseUrl().toUtf8());
    qputenv("QUORVIX_ENDPOINT_BACKUPCONFIGBASEURL", server.baseUrl().toUtf8());
    const QString last = QStringLiteral("k%1").arg(count - 1);
    std::vector<double> stalls;
    for (auto _ : state) {
        state.PauseTiming();
        if (hourly && !AppSetting::isConfigExist(last)) {
            bool stored = false;
            std::optional<QCoro::Task<>> first;
            first.emplace(downloadConfig(&stored));
            bench::runLoopUntil([&] { return stored; }, 600000);
        } else if (!hourly) {
            engine::Preferences::instance().clear();
        }
        pause(100);
        state.ResumeTiming();
        bool done = false;
        std::optional<QCoro::Task<>> task;
        const double ms = longestStallMs([&] { task.emplace(downloadConfig(&done)); }, [&] { return done; }, 600000);
        if (!done || AppSetting::getUserStringConfig(last, QString()) != QStringLiteral("v%1").arg((count - 1) % 10)) {
            state.SkipWithError("the configuration was not stored");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
    }
    qunsetenv("QUORVIX_ENDPOINT_DEFAULTCONFIGBASEURL");
    qunsetenv("QUORVIX_ENDPOINT_BACKUPCONFIGBASEURL");
    reportStalls(state, stalls);
}
BENCHMARK(BM_RemoteConfiguration)
    ->ArgsProduct({{2000, 20000, 60000, 0}, {0, 1}})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// ---- a start with megabytes of rules: the remote "extern_rules" (up to 4 MiB) or
// the advanced rules file (16 MB), through the real host plug-in and the kestro
// stand-in; from the start asked to its answer.

// Route rule items as the TUN document takes them, about this many bytes.
QString routeItems(qsizetype bytes)
{
    QString items;
    items.reserve(bytes + 128);
    for (int i = 0; items.size() < bytes; ++i) {
        if (!items.isEmpty())
            items += QLatin1Char(',');
        items += QStringLiteral("{\"domain_suffix\":[\"site%1.example\",\"cdn%1.example\"],\"outbound\":\"%2\"}").arg(i).arg(i % 3 ? "proxy" : "direct");
    }
    return items;
}

QCoro::Task<> startOnce(ServerRecord *server, QVariantMap *reply, bool *done)
{
    *reply = co_await ProxyService::instance().startProxy(*server);
    *done = true;
}

void BM_StartWithLargeRules(benchmark::State &state)
{
    const bool advanced = state.range(0) == 1;
    static bool registered = false;
    if (!std::exchange(registered, true))
        ZintraProxyPlugin::registerWithRegistrar(engine::PluginRegistry::instance().registrarForPlugin("ZintraProxyPlugin"));
    AppSetting::setUserBoolConfig(QStringLiteral("dns_remote_first"), false);
    AppSetting::setUserStringConfig(QStringLiteral("proxyMode"), QStringLiteral("tun"));
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), 31089);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), 31026);
    const QString advancedPath = CoreFiles::dataDir() + QStringLiteral("/data/advanced_rules.txt");
    QDir().mkpath(QFileInfo(advancedPath).path());
    QFile::remove(advancedPath);
    AppSetting::setUserStringConfig(QStringLiteral("extern_rules"), QString());
    if (advanced) {
        QFile file(advancedPath);
        file.open(QIODevice::WriteOnly);
        file.write("[" + routeItems(16 * 1000 * 1000).toUtf8() + "]");
    } else {
        AppSetting::setUserStringConfig(QStringLiteral("extern_rules"), routeItems(4 * 1024 * 1024 - 64));
    }
    state.counters["rules_mb"] = (advanced ? QFileInfo(advancedPath).size() : AppSetting::getUserStringConfig(QStringLiteral("extern_rules"), QString()).size()) / 1e6;
    std::vector<double> stalls;
    for (auto _ : state) {
        testenv::await(ProxyService::instance().stopProxy());
        pause(100);
        ServerRecord server = testenv::await(ServerCoreManager::getCurrentServer());
        QVariantMap reply;
        bool done = false;
        std::optional<QCoro::Task<>> task;
        const double ms = longestStallMs([&] { task.emplace(startOnce(&server, &reply, &done)); }, [&] { return done; }, 120000);
        const qint64 written = QFileInfo(CoreFiles::dataDir() + QStringLiteral("/tunconfig.json")).size();
        if (!done || reply.value(QStringLiteral("success")).toBool() != true || written < (advanced ? 16000000 : 4000000)) {
            state.SkipWithError("the start did not come up with its rules");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
    }
    testenv::await(ProxyService::instance().stopProxy());
    QFile::remove(advancedPath);
    AppSetting::setUserStringConfig(QStringLiteral("extern_rules"), QString());
    reportStalls(state, stalls);
}
BENCHMARK(BM_StartWithLargeRules)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- a large paste into a rule file, and a large advanced rules file

// Rule lines up to megabytes MiB of characters.
QString ruleLines(qint64 megabytes)
{
    QString text;
    text.reserve(megabytes << 20);
    for (int i = 0; text.size() < (megabytes << 20); ++i)
        text += QStringLiteral("DOMAIN-SUFFIX,paste%1.example,PROXY\n").arg(i);
    return text.left(megabytes << 20);
}

// A rule file is pasted into its empty editor (Ctrl+V), then saved. The editor
// taking input again (not read-only) with the whole text in it ends each.
void BM_PasteIntoRuleEditor(benchmark::State &state)
{
    const qint64 megabytes = state.range(0);
    const bool save = state.range(1) != 0;
    state.SetLabel(std::to_string(megabytes) + " MB " + (save ? "saved" : "pasted"));
    const QString dir = CommonUtil::getMydataDirectory() + QStringLiteral("/rules");
    const QString text = ruleLines(megabytes);
    QGuiApplication::clipboard()->setText(text);
    QMainWindow *window = engine::AppHost::instance().window();
    std::vector<double> stalls;
    for (auto _ : state) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QFile(dir + QStringLiteral("/pasted.txt")).open(QIODevice::WriteOnly);
        RuleEditorPage *page = websiteRulesPage(window);
        QWidget *entry = page->findChild<QWidget *>(QStringLiteral("ruleEntry_1"));
        auto *field = page->findChild<QPlainTextEdit *>(QStringLiteral("ruleContentField"));
        auto *saveButton = page->findChild<QWidget *>(QStringLiteral("ruleSaveButton"));
        if (!entry || !field || !saveButton) {
            state.SkipWithError("no rule file in the list");
            return;
        }
        QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
        pause(200);
        field->setFocus();
        const auto pasted = [&] { return !field->isReadOnly() && field->document()->characterCount() > text.size(); };
        const auto paste = [&] { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); };
        double ms = 0;
        if (!save) {
            ms = longestStallMs(paste, bench::settledAfter(pasted, 200), 600000);
        } else {
            paste();
            bench::runLoopUntil(pasted, 600000);
            pause(200);
            const QString path = dir + QStringLiteral("/pasted.txt");
            bool clicked = false;
            ms = longestStallMs(
                [&] {
                    QTest::mouseClick(saveButton, Qt::LeftButton, {}, saveButton->rect().center());
                    clicked = true;
                },
                bench::settledAfter([&] { return clicked && !field->isReadOnly() && QFileInfo(path).size() >= text.size(); }, 200),
                600000);
        }
        state.counters["shown_kb"] = field->document()->characterCount() / 1024.0;
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        delete page;
        pause(200);
    }
    reportStalls(state, stalls);
}
BENCHMARK(BM_PasteIntoRuleEditor)->Args({6, 0})->Args({6, 1})->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The advanced rules dialog opened over a file of megabytes MiB of JSON route
// rules, then saved: a file past the rule editor's limit is refused with its message.
void BM_AdvancedRulesFile(benchmark::State &state)
{
    const qint64 megabytes = state.range(0);
    const bool save = state.range(1) != 0;
    state.SetLabel(std::to_string(megabytes) + " MB " + (save ? "saved" : "opened"));
    const QString path = CommonUtil::getMydataDirectory() + QStringLiteral("/data/advanced_rules.txt");
    QDir().mkpath(QFileInfo(path).path());
    {
        QByteArray rules = "[\n";
        for (int i = 0; rules.size() < (megabytes << 20) - 200; ++i)
            rules += "  {\"process_name\": [\"app" + QByteArray::number(i) + "\"], \"network\": \"tcp\", \"port\": [" +
                     QByteArray::number(1000 + i % 60000) + "], \"outbound\": \"direct\"},\n";
        rules += "  {\"port\": 1, \"outbound\": \"direct\"}\n]";
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(rules);
    }
    QMainWindow *window = engine::AppHost::instance().window();
    std::vector<double> stalls;
    for (auto _ : state) {
        AdvancedRulesPage *page = nullptr;
        const auto opened = [&] {
            auto *editor = page ? page->findChild<QPlainTextEdit *>(QStringLiteral("advancedEditor")) : nullptr;
            return editor && !page->loading() && !editor->isReadOnly();
        };
        // A refused file leaves the editor read-only: opened once its message shows.
        const auto message = [window] { return window->findChild<QWidget *>(QStringLiteral("titledMessage")) != nullptr; };
        double ms = 0;
        engine::Messages::clearAll();
        if (!save) {
            ms = longestStallMs([&] { page = AdvancedRulesPage::open(); },
                                bench::settledAfter([&] { return opened() || (page && !page->loading() && message()); }, 200), 600000);
        } else {
            page = AdvancedRulesPage::open();
            bench::runLoopUntil([&] { return opened() || (!page->loading() && message()); }, 600000);
            pause(200);
            engine::Messages::clearAll();
            auto *button = page->findChild<QWidget *>(QStringLiteral("advancedSaveButton"));
            ms = longestStallMs([&] { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); },
                                bench::settledAfter([&] { return message() && (opened() || !page->loading()); }, 200), 600000);
        }
        state.counters["shown_kb"] = page->findChild<QPlainTextEdit *>(QStringLiteral("advancedEditor"))->document()->characterCount() / 1024.0;
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        engine::Dialogs::close(page);
        pause(300);
    }
    reportStalls(state, stalls);
}
BENCHMARK(BM_AdvancedRulesFile)->Args({20, 0})->Args({20, 1})->Args({15, 0})->Args({15, 1})->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
#ifdef BENCH_ALLOCATOR_POLICY
    engine::useAllocatorPolicy(); // as the program's main
#endif
    QTemporaryDir root;
    bench::usePrivateRoot(root);
    QApplication app(argc, argv);
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), QStringLiteral("http://127.0.0.1:9"));
    auto translations = std::make_unique<TranslationController>();
    testenv::await(translations->initTranslations());
    engine::Registry::instance().put(std::move(translations));
    testenv::await(AuthService::instance().initialize());

    auto *home = new QWidget;
    engine::AppHost::instance().runApp(home);
    QMainWindow *window = engine::AppHost::instance().window();
    window->resize(1000, 760);
    window->show();
    // The fonts a help page uses are loaded once, as the app's start-up does beside its first screen.
    {
        MarkdownView *warm = helpView();
        warm->setMarkdown(QStringLiteral("# A\n\ntext *b*\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```python\nx = 1\n```\n"));
        bench::runLoopUntil([&] { return highlighted(*warm); }, 10000);
        delete warm;
    }
    pause(500);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
