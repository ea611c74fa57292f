// The channel between the UI thread and the platform thread, with real threads.
#include "engine/method_channel.h"
#include "support/test_env.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <QDateTime>
#include <QVariant>
#include <gtest/gtest.h>

#include <algorithm>

using engine::MethodCall;
using engine::MethodChannel;
using engine::MethodResult;

namespace {

QVariant invoke(const MethodChannel &channel, const QString &method, const QVariant &args = {})
{
    return testenv::await(channel.invokeMethod(method, args));
}

} // namespace

TEST(MethodChannel, RoundTripsEveryValueKindAcrossThreads)
{
    MethodChannel channel("test.echo");
    QThread *handlerThread = nullptr;
    channel.setMethodCallHandler([&](const MethodCall &call, const MethodResult &result) {
        handlerThread = QThread::currentThread();
        result.success(call.arguments);
    });
    const QVariantMap args{{"null", QVariant()}, {"bool", true}, {"i32", 7}, {"i64", QVariant::fromValue<qint64>(1LL << 50)},
                           {"double", 0.25}, {"text", QString::fromUtf8("✓ 文字")}, {"list", QVariantList{1, "x"}},
                           {"map", QVariantMap{{"inner", false}}}};
    EXPECT_EQ(invoke(channel, "echo", args), QVariant(args));
    EXPECT_EQ(invoke(channel, "echo"), QVariant());
    ASSERT_NE(handlerThread, nullptr);
    EXPECT_NE(handlerThread, QThread::currentThread());
    channel.setMethodCallHandler(nullptr);
}

TEST(MethodChannel, ErrorsAndMissingHandlersRaise)
{
    MethodChannel channel("test.errors");
    channel.setMethodCallHandler([](const MethodCall &call, const MethodResult &result) {
        if (call.method == "fail")
            result.error("E42", "broken", QVariantMap{{"why", "test"}});
        else
            result.notImplemented();
    });
    try {
        invoke(channel, "fail");
        FAIL() << "expected a platform exception";
    } catch (const engine::PlatformException &e) {
        EXPECT_EQ(e.code, "E42");
        EXPECT_EQ(e.message, "broken");
        EXPECT_EQ(e.details.toMap().value("why"), QVariant("test"));
    }
    EXPECT_THROW(invoke(channel, "unknown"), engine::MissingPluginException);
    channel.setMethodCallHandler(nullptr);
    EXPECT_THROW(invoke(MethodChannel("test.nobody"), "anything"), engine::MissingPluginException);
}

TEST(MethodChannel, OnlyTheFirstAnswerCounts)
{
    MethodChannel channel("test.twice");
    channel.setMethodCallHandler([](const MethodCall &, const MethodResult &result) {
        result.success(1);
        result.success(2);
        result.error("late");
    });
    EXPECT_EQ(invoke(channel, "x"), QVariant(1));
    EXPECT_EQ(invoke(channel, "x"), QVariant(1));
    channel.setMethodCallHandler(nullptr);
}

TEST(MethodChannel, CallsRunOneAtATimeInOrderAndMayAnswerLater)
{
    MethodChannel channel("test.order");
    QStringList seen;
    std::atomic_int running{0};
    std::atomic_bool overlapped{false};
    channel.setMethodCallHandler([&](const MethodCall &call, const MethodResult &result) {
        if (running.fetch_add(1) != 0)
            overlapped = true;
        QThread::msleep(5);
        seen.append(call.method);
        running.fetch_sub(1);
        // Answer from another thread, later.
        std::thread([result, m = call.method] {
            QThread::msleep(2);
            result.success(m);
        }).detach();
    });
    std::vector<QString> answers;
    auto run = [&](QString m) -> QCoro::Task<> { answers.push_back((co_await channel.invokeMethod(m)).toString()); };
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 8; ++i)
        tasks.push_back(run(QString::number(i)));
    ASSERT_TRUE(testenv::waitUntil([&] { return answers.size() == 8; }));
    EXPECT_EQ(seen, (QStringList{"0", "1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_FALSE(overlapped);
    channel.setMethodCallHandler(nullptr);
}

TEST(MethodChannel, BlockingHandlerDoesNotStallTheUiThread)
{
    MethodChannel channel("test.block");
    channel.setMethodCallHandler([](const MethodCall &, const MethodResult &result) {
        QThread::sleep(1);
        result.success(QStringLiteral("done"));
    });
    int ticks = 0;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QElapsedTimer clock;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    clock.start();
    timer.start();
    EXPECT_EQ(invoke(channel, "slow"), QVariant("done"));
    EXPECT_GE(clock.elapsed(), 1000);
    longestGap = std::max(longestGap, clock.elapsed() - lastTick);
    // A 20 ms timer keeps firing while the host blocks for a second: no gap near
    // that second (a busy machine delays single ticks, never by half of it).
    EXPECT_GE(ticks, 2);
    EXPECT_LT(longestGap, 500) << ticks << " ticks";
    channel.setMethodCallHandler(nullptr);
}

TEST(MethodChannel, UnencodableArgumentsRaiseBeforeSending)
{
    MethodChannel channel("test.args");
    bool called = false;
    channel.setMethodCallHandler([&](const MethodCall &, const MethodResult &result) {
        called = true;
        result.success();
    });
    EXPECT_THROW(invoke(channel, "m", QVariantMap{{"when", QDateTime::currentDateTime()}}), engine::PlatformException);
    EXPECT_FALSE(called);
    channel.setMethodCallHandler(nullptr);
}

// A call of megabytes is encoded and its answer decoded on a worker: the handler
// gets the same call, the caller the same answer, and errors still raise.
TEST(MethodChannel, OffThreadCallsCarryTheSameCallsAndAnswers)
{
    MethodChannel channel("test.offthread");
    channel.setMethodCallHandler([](const MethodCall &call, const MethodResult &result) {
        if (call.method == "fail")
            return result.error("E7", "no");
        if (call.method == "missing")
            return result.notImplemented();
        result.success(QVariantMap{{"method", call.method}, {"args", call.arguments}});
    });
    const QString big(4 << 20, QLatin1Char('r'));
    engine::OrderedVariantMap args;
    args.insert("text", big);
    args.insert("n", 3);
    const QVariantMap answer = testenv::await(channel.invokeMethodOffThread("echo", QVariant::fromValue(args))).toMap();
    EXPECT_EQ(answer.value("method"), QVariant("echo"));
    EXPECT_EQ(answer.value("args").toMap(), args.toMap());
    EXPECT_THROW(testenv::await(channel.invokeMethodOffThread("fail", {})), engine::PlatformException);
    EXPECT_THROW(testenv::await(channel.invokeMethodOffThread("missing", {})), engine::MissingPluginException);
    EXPECT_THROW(testenv::await(channel.invokeMethodOffThread("m", QVariantMap{{"when", QDateTime::currentDateTime()}})), engine::PlatformException);
    channel.setMethodCallHandler(nullptr);
}
