/*
 * Checks that the service runs a coroutine body inside a transaction and hands back the body's
 * value or exception, while the finished transaction reaches the crash client. The fixture shares
 * one fake clock between service, client and timers, so a body takes time by moving that clock. A
 * member stands in for the random draw, and tests set it before starting a transaction. The later
 * tests cover the quit transaction, the bounded flush at quit and a service that has no client.
 */
#include "app/services/performance_service.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QCoroSignal>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvane;
using corvane::platform::CrashEvent;
using corvane::platform::CrashMeasurement;
using corvane::platform::CrashReporter;
using corvane::platform::SpanStatus;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using namespace std::chrono_literals;

namespace {

// Members are initialised in declaration order, so the clock must stay above the timers, client
// and service, which are built from it. The client must also outlive the service, which holds a
// pointer to it.
class PerformanceServiceTest : public ::testing::Test {
protected:
    PerformanceServiceTest() : timers(clock), client(clock, timers), service(&client, clock)
    {
        platform::CrashReportOptions options;
        options.tracesSampleRate = 0.2;
        // Reads the member at each call, so a test can change draw after init and still steer the
        // next transaction.
        options.random = [this] { return draw; };
        client.init(options);
    }

    // Uses EXPECT because ASSERT macros need a void function. The default event keeps first() from
    // being called on an empty list once the check has failed.
    CrashEvent onlyTransaction() const
    {
        const auto events = client.events();
        EXPECT_EQ(events.size(), 1);
        return events.isEmpty() ? CrashEvent{} : events.first();
    }

    // Takes `ms` of (fake) time and answers 42.
    auto bodyTaking(qint64 ms)
    {
        // The captures live in the closure and not in the coroutine frame, so the closure has to
        // outlive the task it returns.
        return [this, ms]() -> QCoro::Task<int> {
            clock.setElapsed(clock.steadyMs() + ms);
            co_return 42;
        };
    }

    double draw = 0.0; // below the sample rate: sampled
    FakeClock clock;
    FakeTimerFactory timers;
    CrashReporter client;
    PerformanceService service;
};

TEST_F(PerformanceServiceTest, EachTrackerNamesItsTransactionAndTags)
{
    using Map = QMap<QString, QString>;
    using Measures = QMap<QString, CrashMeasurement>;
    struct Case {
        QString name;
        // Each tracker starts when its row is run, not when the table is built, so every row's
        // transaction begins and ends within its own loop turn.
        std::function<QCoro::Task<int>()> run;
        Map tags;
        Measures measurements;
    };
    // 10 ms is short enough for the dereverb row to count as a cache hit.
    auto body = bodyTaking(10);
    const Case cases[] = {
        {"editorOpen", [&] { return service.trackEditorOpen(true, body); }, {{"cold_start", "true"}}, {}},
        {"editorOpen", [&] { return service.trackEditorOpen(false, body); }, {{"cold_start", "false"}}, {}},
        {"openProject", [&] { return service.trackOpenProject(3, body); }, {},
         {{"session_file_count", {3, ""}}}},
        {"audioTranscode", [&] { return service.trackAudioTranscode("m4a", 2048, body); },
         {{"input_format", "m4a"}}, {{"input_size_bytes", {2048, "byte"}}}},
        {"recordingUpload", [&] { return service.trackRecordingUpload(5000000, body); }, {},
         {{"file_size_bytes", {5000000, "byte"}}}},
        {"exportNormalized", [&] { return service.trackExport("cutlist-wav", body); },
         {{"output_format", "cutlist-wav"}}, {}},
        {"dereverbRender", [&] { return service.trackDereverbRender(3, body); },
         {{"dereverb_level", "3"}, {"is_cache_hit", "true"}}, {}},
        {"musicDetection", [&] { return service.trackMusicDetection(body); }, {}, {}},
        {"ttsRegeneration", [&] { return service.trackTtsRegeneration(body); }, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Events pile up in the client across rows, so each row checks for exactly one more than
        // before.
        const int before = client.events().size();
        EXPECT_EQ(runTask(c.run()), 42);
        const auto events = client.events();
        ASSERT_EQ(events.size(), before + 1);
        const CrashEvent &t = events.last();
        EXPECT_EQ(t.transaction, c.name);
        EXPECT_EQ(t.operation, "task");
        EXPECT_EQ(t.status, SpanStatus::Ok);
        // Whole maps are compared, so an extra tag or measurement fails as surely as a missing
        // one.
        EXPECT_EQ(t.tags, c.tags);
        EXPECT_EQ(t.measurements, c.measurements);
    }
}

// The duration comes from the fake clock, and the limit lies above 150 ms and no higher than 200
// ms.
TEST_F(PerformanceServiceTest, DereverbCacheHitIsJudgedByDuration)
{
    EXPECT_EQ(runTask(service.trackDereverbRender(1, bodyTaking(150))), 42);
    EXPECT_EQ(runTask(service.trackDereverbRender(1, bodyTaking(200))), 42);
    const auto events = client.events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].tags.value("is_cache_hit"), "true");
    EXPECT_EQ(events[1].tags.value("is_cache_hit"), "false");
}

TEST_F(PerformanceServiceTest, FailureFinishesAsInternalErrorAndRethrows)
{
    auto failing = [this]() -> QCoro::Task<int> {
        clock.setElapsed(clock.steadyMs() + 10);
        throw std::out_of_range("engine said no");
        // Never reached, but it makes the lambda a coroutine, so the exception travels through the
        // task instead of leaving the call.
        co_return 0;
    };
    try {
        runTask(service.trackDereverbRender(2, failing));
        FAIL() << "expected the body's exception";
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "engine said no");
    }
    const CrashEvent t = onlyTransaction();
    EXPECT_EQ(t.status, SpanStatus::InternalError);
    EXPECT_EQ(t.tags.value("dereverb_level"), "2");
    // The 10 ms spent here would count as a hit for a body that succeeds; a failed one gets no
    // verdict.
    EXPECT_FALSE(t.tags.contains("is_cache_hit"));
}

TEST_F(PerformanceServiceTest, VoidBodiesAndUnsampledTransactions)
{
    draw = 0.5; // above the 0.2 rate
    // A void body returns nothing to compare, so the flag proves that it ran although no event was
    // recorded.
    bool ran = false;
    runTask(service.trackMusicDetection([&]() -> QCoro::Task<void> {
        ran = true;
        co_return;
    }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(client.events().isEmpty());
}

TEST_F(PerformanceServiceTest, QuitTransactionIsAlwaysSampled)
{
    // Far above the 0.2 rate, so an ordinary transaction would be dropped.
    draw = 0.99;
    auto quit = service.startQuit("windowClose");
    ASSERT_TRUE(quit->isSampled());
    quit->finish();
    const CrashEvent t = onlyTransaction();
    EXPECT_EQ(t.transaction, "app.quit");
    EXPECT_EQ(t.operation, "app.lifecycle");
    EXPECT_EQ(t.tags.value("quit.route"), "windowClose");
}

// A sink that never answers.
class SilentTransport final : public platform::CrashTransport {
public:
    QCoro::Task<void> send(CrashEvent) override
    {
        // Nobody renames this local object, so the awaited signal does not come and the send stays
        // pending.
        QObject never;
        co_await qCoro(&never, &QObject::objectNameChanged);
    }
};

TEST_F(PerformanceServiceTest, FlushForQuitWaitsAtMostThreeSeconds)
{
    client.setTransport(std::make_unique<SilentTransport>());
    // Gives the flush something to wait for.
    client.captureMessage("pending");

    bool done = false;
    std::exception_ptr error;
    auto quitting = [&]() -> QCoro::Task<void> {
        try {
            co_await service.flushForQuit();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    }();
    // One millisecond short of the limit: 2999 + 1 = 3000. Pending events are processed before the
    // check, so an early finish would show.
    timers.advance(2999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    timers.advance(1ms);
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return done; }));
    EXPECT_THROW(std::rethrow_exception(error), CrashReportFlushTimeout);
    EXPECT_FALSE(client.isEnabled());

    // A closed client: returns at once.
    runTask(service.flushForQuit());
}

TEST(PerformanceServiceWithoutClient, RunsBodiesUntraced)
{
    FakeClock clock;
    PerformanceService service(nullptr, clock);
    // Makes sure no shared reporter exists either, so the bodies below really run without a
    // client.
    ASSERT_EQ(CrashReporter::shared(), nullptr);
    EXPECT_EQ(runTask(service.trackTtsRegeneration([]() -> QCoro::Task<int> { co_return 7; })), 7);
    // Even without a client the result can be dereferenced, so callers need no null check.
    EXPECT_FALSE(service.startQuit("appExit")->isSampled());
    runTask(service.flushForQuit());
}

} // namespace
