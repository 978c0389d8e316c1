/*
 * Drives CrashReporter through capture, filtering, sampling, flushing and closing, and checks
 * address parsing and the HTTP transport by themselves. The fixture's reporter runs on a fake
 * clock and fake timers, so its time moves only when a test moves it. initWithFake() gives it a
 * FakeTransport whose State the test shares, which lets the test read what was sent and make sends
 * fail or wait. Captured events are read back from events(), and those still waiting for the sink
 * from pendingEvents(). The last two tests put a ChannelRegistry in the place of the native side.
 */
#include "platform/crash/crash_reporter.h"

#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QCoroSignal>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <deque>

using namespace corvane::platform;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using namespace std::chrono_literals;

namespace {

// Records what it is asked to send; can fail or hold sends until released.
class FakeTransport final : public CrashTransport {
public:
    // Shared between the test and the transport, because the transport itself is moved into the
    // reporter and the test can no longer reach it there.
    struct State {
        QList<CrashEvent> sent;
        QStringList failIds; // events whose send throws
        bool hold = false;   // sends wait until release()
        // Its objectNameChanged signal wakes the sends that wait. To release them, clear `hold`
        // first and then give the object a new name: a woken send looks at `hold` again and would
        // go back to waiting, and an unchanged name emits no signal.
        std::unique_ptr<QObject> gate = std::make_unique<QObject>();
    };
    explicit FakeTransport(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    QCoro::Task<void> send(CrashEvent event) override
    {
        // The coroutine keeps its own pointer, so the state outlives the wait even if the
        // transport is destroyed meanwhile.
        auto state = m_state;
        while (state->hold)
            co_await qCoro(state->gate.get(), &QObject::objectNameChanged);
        // Failing comes before recording, so `sent` holds delivered events only.
        if (state->failIds.contains(event.eventId))
            throw CrashTransportError("sink unavailable");
        state->sent.append(event);
    }

private:
    std::shared_ptr<State> m_state;
};

class CrashReporterTest : public ::testing::Test {
protected:
    CrashReporterTest() : timers(clock), reporter(clock, timers) {}

    // Init with a sink in place. A test that wants no sink calls reporter.init() itself.
    void initWithFake(CrashReportOptions options = {})
    {
        reporter.setTransport(std::make_unique<FakeTransport>(transport));
        reporter.init(std::move(options));
    }

    // The order of these members matters: the timers are built from the clock and the reporter
    // from both, so they must be constructed before it and destroyed after it.
    FakeClock clock;
    FakeTimerFactory timers;
    CrashReporter reporter;
    std::shared_ptr<FakeTransport::State> transport = std::make_shared<FakeTransport::State>();
};

TEST_F(CrashReporterTest, EventsCarryScopeTagsUserAndOptions)
{
    CrashReportOptions options;
    options.environment = "local";
    options.release = "1.0.0";
    initWithFake(options);
    reporter.setTag("build_provenance", "4821");
    reporter.setUser(CrashUser{"user-1"});

    reporter.captureMessage("engine panic: 12", CrashLevel::Fatal, {"engine-panic", "#"});
    // Signing out touches later events only. The first one took the user and tags as they were
    // when it was captured, so events[0] still has user-1 and events[1] has none.
    reporter.setUser(std::nullopt);
    reporter.captureMessage("after sign-out", CrashLevel::Error);

    const auto events = reporter.events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].level, CrashLevel::Fatal);
    EXPECT_EQ(events[0].fingerprint, QStringList({"engine-panic", "#"}));
    EXPECT_EQ(events[0].tags.value("build_provenance"), "4821");
    ASSERT_TRUE(events[0].user);
    EXPECT_EQ(events[0].user->id, "user-1");
    EXPECT_EQ(events[0].environment, "local");
    EXPECT_EQ(events[0].release, "1.0.0");
    EXPECT_FALSE(events[1].user);

    const QJsonObject json = events[0].toJson();
    EXPECT_EQ(json["level"].toString(), "fatal");
    EXPECT_EQ(json["user"].toObject()["id"].toString(), "user-1");
    // The id is the only thing about the user that goes into the JSON.
    EXPECT_EQ(json["user"].toObject().size(), 1);
    EXPECT_EQ(json["event_id"].toString().size(), 32);
}

TEST_F(CrashReporterTest, ExceptionsAndTheFilter)
{
    CrashReportOptions options;
    // Returning nothing drops the event, and its capture call then gives an empty id. Otherwise
    // the returned event, with any changes made here, is the one that is kept.
    options.beforeSend = [](CrashEvent event, const CrashHint &hint) -> std::optional<CrashEvent> {
        // The filter sees the exception both as text in the event and as the original object in
        // the hint.
        if (event.throwable.contains("drop me") && hint.exception)
            return std::nullopt;
        event.tags.insert("filtered", "yes");
        return event;
    };
    initWithFake(options);

    // The type is read from the exception behind the pointer, so the event names std::out_of_range
    // and not a base class.
    const QString kept = reporter.captureException(std::make_exception_ptr(std::out_of_range("bad index")),
                                                   "frame 1\nframe 2");
    const QString dropped = reporter.captureException(std::make_exception_ptr(std::runtime_error("drop me")));

    EXPECT_FALSE(kept.isEmpty());
    EXPECT_TRUE(dropped.isEmpty());
    ASSERT_EQ(reporter.events().size(), 1);
    const CrashEvent event = reporter.events().first();
    EXPECT_EQ(event.eventId, kept);
    EXPECT_EQ(event.level, CrashLevel::Error);
    ASSERT_EQ(event.exceptions.size(), 1);
    EXPECT_EQ(event.exceptions[0].type, "std::out_of_range");
    EXPECT_EQ(event.exceptions[0].value, "bad index");
    EXPECT_EQ(event.exceptions[0].stackTrace, "frame 1\nframe 2");
    EXPECT_EQ(event.tags.value("filtered"), "yes");
}

TEST_F(CrashReporterTest, DisabledClientKeepsNothing)
{
    EXPECT_TRUE(reporter.captureMessage("before init").isEmpty());
    // Even before init() this hands out a usable transaction. It is merely not sampled, so callers
    // can tag and finish it without asking first, and nothing is recorded.
    auto t = reporter.startTransaction("editorOpen", "task", true);
    EXPECT_FALSE(t->isSampled());
    t->finish();
    EXPECT_TRUE(reporter.events().isEmpty());
}

TEST_F(CrashReporterTest, TransactionsAreSampledAndRecordSpans)
{
    CrashReportOptions options;
    options.tracesSampleRate = 0.2;
    // Each start takes one number from here and is sampled when it lies below the rate: 0.1 is
    // under 0.2, 0.5 is not. There are two numbers for two transactions; starting a third would
    // need another.
    std::deque<double> draws{0.1, 0.5};
    options.random = [&draws] {
        const double d = draws.front();
        draws.pop_front();
        return d;
    };
    initWithFake(options);
    reporter.setTag("build_provenance", "7");

    auto sampled = reporter.startTransaction("openProject", "task");
    auto skipped = reporter.startTransaction("openProject", "task");
    ASSERT_TRUE(sampled->isSampled());
    ASSERT_FALSE(skipped->isSampled());

    sampled->setTag("k", "v");
    sampled->setMeasurement("session_file_count", 3);
    auto span = sampled->startChild("load", "session files");
    // The fake clock moves by 40 ms between the span's start and its finish, which is the length
    // checked below.
    clock.setElapsed(40);
    span->finish();
    // Finishing turns the transaction into an event with the tags it has at that moment, joined by
    // the reporter's own tags.
    sampled->finish(SpanStatus::InternalError);
    sampled->setTag("late", "x"); // after finish: ignored

    skipped->setTag("k", "v");
    skipped->finish();
    // A transaction that was not sampled does not even store its tags, and it leaves no event
    // behind.
    EXPECT_TRUE(skipped->tags().isEmpty());

    ASSERT_EQ(reporter.events().size(), 1);
    const CrashEvent event = reporter.events().first();
    EXPECT_EQ(event.kind, CrashEvent::Kind::Transaction);
    EXPECT_EQ(event.transaction, "openProject");
    EXPECT_EQ(event.status, SpanStatus::InternalError);
    EXPECT_EQ(event.tags.value("k"), "v");
    EXPECT_EQ(event.tags.value("build_provenance"), "7");
    EXPECT_FALSE(event.tags.contains("late"));
    EXPECT_EQ(event.measurements.value("session_file_count"), (CrashMeasurement{3, {}}));
    ASSERT_EQ(event.spans.size(), 1);
    EXPECT_EQ(event.spans[0].start.msecsTo(event.spans[0].end), 40);
    EXPECT_EQ(event.toJson()["status"].toString(), "internal_error");
}

TEST_F(CrashReporterTest, FlushSendsInOrderAndKeepsFailuresQueued)
{
    initWithFake();
    const QString a = reporter.captureMessage("a");
    const QString b = reporter.captureMessage("b");
    const QString c = reporter.captureMessage("c");
    // Only b fails. The flush sends a, stops at b and does not try c, so one event is sent and b
    // and c stay queued in their order.
    transport->failIds = {b};

    EXPECT_EQ(runTask(reporter.flush(3s)), CrashReporter::FlushOutcome::DeliveryFailed);
    ASSERT_EQ(transport->sent.size(), 1);
    EXPECT_EQ(transport->sent[0].eventId, a);
    ASSERT_EQ(reporter.pendingEvents().size(), 2);
    EXPECT_EQ(reporter.pendingEvents()[0].eventId, b);

    transport->failIds.clear();
    // The second flush starts again at b and does not repeat a, which makes three sends in all.
    EXPECT_EQ(runTask(reporter.flush(3s)), CrashReporter::FlushOutcome::Done);
    ASSERT_EQ(transport->sent.size(), 3);
    EXPECT_EQ(transport->sent[1].eventId, b);
    EXPECT_EQ(transport->sent[2].eventId, c);
    EXPECT_TRUE(reporter.pendingEvents().isEmpty());
    // Delivery empties the queue but not the history: events() still has all three.
    EXPECT_EQ(reporter.events().size(), 3);
}

TEST_F(CrashReporterTest, FlushGivesUpAtItsLimitAndCloseDisables)
{
    initWithFake();
    reporter.captureMessage("stuck");
    // With the send held back, only the time limit can end the close.
    transport->hold = true;

    std::optional<CrashReporter::FlushOutcome> outcome;
    auto closing = [&]() -> QCoro::Task<void> { outcome = co_await reporter.close(3s); }();
    // One millisecond short of the limit nothing is decided; the next one makes 3000 and the close
    // reports TimedOut.
    timers.advance(2999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome);
    timers.advance(1ms);
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, CrashReporter::FlushOutcome::TimedOut);
    EXPECT_FALSE(reporter.isEnabled());
    // Once closed, the reporter gives an empty id, just as before init().
    EXPECT_TRUE(reporter.captureMessage("after close").isEmpty());

    // The send still in flight completes later.
    transport->hold = false;
    // The new name fires the gate's signal. The wait had timed out, but the send was not
    // cancelled, so its event is delivered once and then leaves the queue.
    transport->gate->setObjectName("go");
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return reporter.pendingEvents().isEmpty(); }));
    EXPECT_EQ(transport->sent.size(), 1);
}

TEST_F(CrashReporterTest, MemoryIsBoundedOldestFirst)
{
    CrashReportOptions options;
    // With room for two, the third message pushes out "1", leaving "2" and "3".
    options.maxEvents = 2;
    initWithFake(options);
    reporter.captureMessage("1");
    reporter.captureMessage("2");
    reporter.captureMessage("3");
    ASSERT_EQ(reporter.pendingEvents().size(), 2);
    EXPECT_EQ(reporter.pendingEvents()[0].message, "2");
    EXPECT_EQ(reporter.events().last().message, "3");
}

TEST_F(CrashReporterTest, WithoutSinkEventsStayInMemory)
{
    // No transport is set, so nothing is queued for delivery. The event can still be read from
    // events(), and a flush has nothing to do and reports Done.
    reporter.init({});
    reporter.captureMessage("kept");
    EXPECT_EQ(reporter.events().size(), 1);
    EXPECT_TRUE(reporter.pendingEvents().isEmpty());
    EXPECT_EQ(runTask(reporter.flush(3s)), CrashReporter::FlushOutcome::Done);
}

TEST(CrashProjectAddress, Parses)
{
    // The part before the @ is the key and the path is the project. The address for posting events
    // is built from the host, the port and the project, without the key.
    const auto ok = parseCrashProjectAddress("http://0c5d8a1f3b9e4d27a6f0c4e8b2d71a93@127.0.0.1:18085/1");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->publicKey, "0c5d8a1f3b9e4d27a6f0c4e8b2d71a93");
    EXPECT_EQ(ok->projectId, "1");
    EXPECT_EQ(ok->eventsUrl.toString(), "http://127.0.0.1:18085/api/1/events");

    // Each entry breaks one rule: no address at all, a scheme other than HTTP, a key that is too
    // short or ends in a letter that is no hex digit, or a project that is missing, not a plain
    // number or followed by more path.
    for (const char *bad : {"", "not a url", "ftp://0c5d8a1f3b9e4d27a6f0c4e8b2d71a93@h/1",
                            "https://shortkey@h/1", "https://0c5d8a1f3b9e4d27a6f0c4e8b2d71a93@h/abc",
                            "https://0c5d8a1f3b9e4d27a6f0c4e8b2d71a93@h/1/2",
                            "https://0c5d8a1f3b9e4d27a6f0c4e8b2d71a9g@h/1", "https://0c5d8a1f3b9e4d27a6f0c4e8b2d71a93@h/",
                            "https://0c5d8a1f3b9e4d27a6f0c4e8b2d71a93@h/1x"}) {
        EXPECT_FALSE(parseCrashProjectAddress(bad)) << bad;
    }
}

TEST(HttpCrashTransport, PostsJsonWithTheKey)
{
    QHttpServer server;
    QByteArray body;
    QByteArray key;
    // The route reads this on every request, so changing it later makes the same server refuse.
    int status = 200;
    server.route("/api/7/events", QHttpServerRequest::Method::Post, [&](const QHttpServerRequest &request) {
        body = request.body();
        key = request.value("X-Crash-Key");
        return QHttpServerResponse(status == 200 ? QHttpServerResponder::StatusCode::Ok
                                                 : QHttpServerResponder::StatusCode::ServiceUnavailable);
    });
    // Port 0 lets the system choose a free port, and listen() returns the chosen one, or 0 on
    // failure.
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);

    const auto address = parseCrashProjectAddress(
        QString("http://0c5d8a1f3b9e4d27a6f0c4e8b2d71a93@127.0.0.1:%1/7").arg(port));
    ASSERT_TRUE(address);
    HttpCrashTransport transport(*address);

    CrashEvent event;
    event.eventId = "e1";
    event.message = "hello";
    event.level = CrashLevel::Warning;
    runTask(transport.send(event));
    EXPECT_EQ(key, "0c5d8a1f3b9e4d27a6f0c4e8b2d71a93");
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(json["message"].toString(), "hello");
    EXPECT_EQ(json["level"].toString(), "warning");

    status = 503;
    // A refusal by the server surfaces as the same exception type that FakeTransport throws for a
    // failed send.
    EXPECT_THROW(runTask(transport.send(event)), CrashTransportError);
}

} // namespace

TEST_F(CrashReporterTest, ReportsCarryTheContextsOfTheNativeSide)
{
    ChannelRegistry native;
    QStringList calls;
    native.registerSyncChannel("FakeCrashReporting", channels::crashReporting,
                               [&](const QString &method, const QVariant &) -> QVariant {
                                   calls << method;
                                   if (method == QLatin1String("loadContexts"))
                                       return QVariantMap{{"os", QVariantMap{{"name", "testos"}}},
                                                          {"app", QVariantMap{{"app_version", "9.9"}}}};
                                   return {};
                               });
    CrashReportOptions options;
    options.nativeSide = &native;
    initWithFake(options);
    // Both calls are made during init(), in this order, so the contexts are there before the first
    // capture.
    EXPECT_EQ(calls, (QStringList{"initNativeSdk", "loadContexts"}));
    reporter.captureMessage("hello", CrashLevel::Info);
    ASSERT_EQ(reporter.events().size(), 1);
    const QJsonObject sent = reporter.events().first().toJson();
    EXPECT_EQ(sent.value("contexts").toObject().value("os").toObject().value("name").toString(), "testos");
    EXPECT_EQ(sent.value("contexts").toObject().value("app").toObject().value("app_version").toString(), "9.9");
}

TEST_F(CrashReporterTest, AFailingNativeSideLeavesReportsWithoutContexts)
{
    ChannelRegistry native;
    native.registerSyncChannel("FakeCrashReporting", channels::crashReporting,
                               [](const QString &, const QVariant &) -> QVariant {
                                   // Every call to the native side fails, the first one included.
                                   // init() must survive that, and capturing must still work.
                                   throw ChannelError("unavailable", "native side down");
                               });
    CrashReportOptions options;
    options.nativeSide = &native;
    initWithFake(options);
    reporter.captureMessage("hello", CrashLevel::Info);
    ASSERT_EQ(reporter.events().size(), 1);
    // The key is left out of the JSON, not written as an empty object.
    EXPECT_FALSE(reporter.events().first().toJson().contains("contexts"));
}
