// Usage events: batches of 100, the 5-second tick, and the rule for a failed batch.
#include "account_fixture.h"

#include "services/event_logging_service.h"
#include "utils/appsetting.h"

#include <QDateTime>

using namespace accounttest;

namespace {

EventLoggingService &events() { return EventLoggingService::instance(); }

void logNumbered(int from, int count)
{
    for (int i = from; i < from + count; ++i)
        events().logEvent(QStringLiteral("e%1").arg(i));
}

QStringList namesOf(const QJsonArray &events)
{
    QStringList out;
    for (const QJsonValue &e : events)
        out.append(e.toObject().value("event_name").toString());
    return out;
}

QStringList numbered(int from, int count)
{
    QStringList out;
    for (int i = from; i < from + count; ++i)
        out.append(QStringLiteral("e%1").arg(i));
    return out;
}

} // namespace

TEST_F(AccountTest, TheHundredthEventSendsAtOnceAndTheRecordHasItsFields)
{
    initAuth();
    events().logEvent(QStringLiteral("withParams"), QVariantMap{{"page", "home"}, {"n", 2}});
    logNumbered(1, 98);
    testenv::spin(300);   // a fixed quiet window: an early send would come in it
    EXPECT_TRUE(backend.calls("log_user_events").isEmpty());
    logNumbered(99, 1);
    ASSERT_TRUE(testenv::waitUntil([&] { return backend.loggedEvents().size() == 100; }, 2000));
    EXPECT_EQ(backend.calls("log_user_events").size(), 1);
    const QJsonObject first = backend.loggedEvents().at(0).toObject();
    EXPECT_EQ(first.value("parameters").toString(), QStringLiteral("{\"n\":2,\"page\":\"home\"}"));
    EXPECT_EQ(first.value("user_id").toString(), QStringLiteral("0"));
    EXPECT_EQ(first.value("os_info").toString().left(6), QStringLiteral("macOS "));
    EXPECT_FALSE(first.value("device_id").toString().isEmpty());
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?$)").match(first.value("timestamp").toString()).hasMatch());
    EXPECT_TRUE(backend.loggedEvents().at(1).toObject().value("parameters").isNull());
}

TEST_F(AccountTest, FewEventsGoAtTheFiveSecondTick)
{
    initAuth();
    logNumbered(1, 3);
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return !backend.calls("log_user_events").isEmpty(); }, 6500));
    EXPECT_LE(timer.elapsed(), 5600);
    EXPECT_EQ(namesOf(backend.loggedEvents()), numbered(1, 3));
}

TEST_F(AccountTest, AFailedBatchIsKeptWhenAtMostFiftyEventsCameMeanwhile)
{
    initAuth();
    backend.setProcedureReply("log_user_events", 500, QJsonObject{{"message", "down"}}, 600);
    logNumbered(1, 100);                 // the send starts and waits 600 ms
    ASSERT_TRUE(events().isSending());
    logNumbered(101, 50);
    ASSERT_TRUE(testenv::waitUntil([&] { return !events().isSending(); }, 3000));
    EXPECT_EQ(events().bufferedCount(), 150);
    backend.clearProcedureReply("log_user_events");
    logNumbered(151, 1);
    ASSERT_TRUE(testenv::waitUntil([&] { return backend.loggedEvents().size() == 151; }, 6500));
    EXPECT_EQ(namesOf(backend.loggedEvents()), numbered(101, 50) + numbered(1, 100) + numbered(151, 1));
}

TEST_F(AccountTest, AFailedBatchIsDroppedWhenMoreThanFiftyEventsCameMeanwhile)
{
    initAuth();
    backend.setProcedureReply("log_user_events", 500, QJsonObject{{"message", "down"}}, 600);
    logNumbered(1, 100);
    logNumbered(101, 51);
    ASSERT_TRUE(testenv::waitUntil([&] { return !events().isSending(); }, 3000));
    EXPECT_EQ(events().bufferedCount(), 51);
    backend.clearProcedureReply("log_user_events");
    ASSERT_TRUE(testenv::waitUntil([&] { return backend.loggedEvents().size() == 51; }, 6500));
    EXPECT_EQ(namesOf(backend.loggedEvents()), numbered(101, 51));
}

TEST_F(AccountTest, EventsAreDroppedBeforeInitializeAndWhileDisabled)
{
    events().logEvent(QStringLiteral("early"));
    EXPECT_EQ(events().bufferedCount(), 0);
    AppSetting::setUserBoolConfig("enable_event_logging", false);
    initAuth();
    AppSetting::setUserBoolConfig("enable_event_logging", true);   // read once, at initialize
    logNumbered(1, 120);
    EXPECT_EQ(events().bufferedCount(), 0);
    testenv::spin(300);   // a fixed quiet window: a send would come in it
    EXPECT_TRUE(backend.calls("log_user_events").isEmpty());
}

TEST(EventTimestamp, MillisecondsAndMicrosecondsOnlyWhenNotZero)
{
    const qint64 ms = QDateTime(QDate(2026, 3, 5), QTime(8, 9, 10, 42), Qt::LocalTime).toMSecsSinceEpoch();
    EXPECT_EQ(EventLoggingService::formatTimestamp(ms * 1000), QStringLiteral("2026-03-05T08:09:10.042"));
    EXPECT_EQ(EventLoggingService::formatTimestamp(ms * 1000 + 7), QStringLiteral("2026-03-05T08:09:10.042007"));
}

// With every send refused, the records kept for later stop at the cap: the
// oldest go, and once a send goes through the newest arrive.
TEST_F(AccountTest, EventsKeptForLaterStopAtTheCapAndTheOldestGo)
{
    initAuth();
    backend.setProcedureReply("log_user_events", 500, QJsonObject{{"message", "down"}}, 150);
    logNumbered(1, 100);   // the hundredth starts a send that fails: the batch is kept
    int next = 101;
    // Each time: the first record starts a send, the rest come while it fails (50 in
    // all, so the batch is kept again).
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_TRUE(testenv::waitUntil([&] { return !events().isSending(); }, 3000));
        logNumbered(next, 50);
        next += 50;
        EXPECT_LE(events().bufferedCount(), EventLoggingService::kMaxKept) << cycle;
    }
    ASSERT_TRUE(testenv::waitUntil([&] { return !events().isSending(); }, 3000));
    EXPECT_EQ(events().bufferedCount(), EventLoggingService::kMaxKept);
    backend.clearProcedureReply("log_user_events");
    ASSERT_TRUE(testenv::waitUntil([&] { return backend.loggedEvents().size() == EventLoggingService::kMaxKept; }, 8000));
    QStringList sent = namesOf(backend.loggedEvents());
    QStringList newest = numbered(next - EventLoggingService::kMaxKept, EventLoggingService::kMaxKept);
    sent.sort();
    newest.sort();
    EXPECT_EQ(sent, newest);
}
