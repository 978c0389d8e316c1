/*
 * Runs the quit sequence against a fake clock and checks its stages: registered saves are flushed
 * in parallel, then the engine is disposed of, then telemetry is flushed, with a time limit on
 * each. A test starts the sequence, advances the timers to just before and exactly onto a limit,
 * and compares the state on both sides. The fakes for log and telemetry record what the sequence
 * reports. runTask comes after the sequence is done, or after the last needed advance, because
 * simulated time moves only when a test moves it.
 */
#include "app/services/quit/app_quit_sequence.h"
#include "app/services/quit/quit_log.h"
#include "app/services/quit/quit_save_flusher.h"
#include "corvane/async.h"
#include "fake_clock.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <map>
#include <stdexcept>

using namespace std::chrono_literals;
using corvane::AppQuitSequence;
using corvane::QuitRoute;
using corvane::QuitSaveFlusher;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;

namespace {

struct RecordingLog final : corvane::QuitLog {
    QStringList warnings;
    QStringList errors;
    void warning(const QString &message) override { warnings << message; }
    // Message and cause are joined with the message first, so tests can match the fixed wording
    // with startsWith and leave the cause open.
    void error(const QString &message, const QString &error) override { errors << message + " | " + error; }
};

// Spans and transactions are handed over to the sequence, so what they report is written here,
// where it can still be read after they are destroyed.
struct Trace {
    QString route;
    QStringList spans; // "name:ok" or "name:failed"
    std::map<QString, QString> tags;
    bool finished = false;
    int flushes = 0;
};

struct FakeTelemetry final : corvane::QuitTelemetry {
    struct Span final : corvane::QuitSpan {
        Trace &trace;
        QString name;
        // A span finished without setOk or setFailed is recorded as "name:open", which matches no
        // expected entry and so exposes a stage that forgot to report its outcome.
        QString status = "open";
        Span(Trace &t, QString n) : trace(t), name(std::move(n)) {}
        void setOk() override { status = "ok"; }
        void setFailed(const QString &) override { status = "failed"; }
        // Entries are added on finish, not on start. The list therefore holds ended stages in the
        // order they ended, and a stage that hangs is absent from it.
        void finish() override { trace.spans << name + ":" + status; }
    };
    struct Transaction final : corvane::QuitTransaction {
        Trace &trace;
        explicit Transaction(Trace &t) : trace(t) {}
        std::unique_ptr<corvane::QuitSpan> startChild(const QString &op) override { return std::make_unique<Span>(trace, op); }
        void setTag(const QString &k, const QString &v) override { trace.tags[k] = v; }
        void finish() override { trace.finished = true; }
    };

    Trace trace;
    // Must be set before flushTakes is made positive, since flushForQuit then dereferences it.
    // SetUp does this for each test.
    FakeTimerFactory *timers = nullptr;
    std::chrono::milliseconds flushTakes{0};

    std::unique_ptr<corvane::QuitTransaction> startQuit(const QString &route) override
    {
        trace.route = route;
        return std::make_unique<Transaction>(trace);
    }
    QCoro::Task<void> flushForQuit() override
    {
        // Counted before the wait, so a flush that hangs is counted too.
        ++trace.flushes;
        // With zero no timer is created, and the flush completes without the clock being advanced.
        if (flushTakes.count() > 0)
            co_await corvane::delay(*timers, flushTakes);
    }
};

class QuitSequenceTest : public ::testing::Test {
protected:
    // The order of these members matters: the timers need the clock, the flusher needs the timers
    // and the log, and the sequence needs all three.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    RecordingLog log;
    QuitSaveFlusher flusher{timers, &log};
    AppQuitSequence sequence{flusher, timers, &log};
    FakeTelemetry telemetry;
    // Only the addresses are used, as distinct keys for registering saves.
    int owners[4] = {};

    void SetUp() override
    {
        telemetry.timers = &timers;
        sequence.setTelemetry(&telemetry);
    }

    // A save that takes `ms` of fake time and then records that it finished.
    QuitSaveFlusher::SaveCallback saveTaking(std::chrono::milliseconds ms, int *finished, bool fail = false)
    {
        // The captures live in the closure and not in the coroutine, so the closure has to stay
        // alive until the returned task has ended.
        return [this, ms, finished, fail]() -> QCoro::Task<void> {
            co_await corvane::delay(timers, ms);
            // Counted before the throw, so a failing save also counts as finished.
            ++*finished;
            if (fail)
                throw std::runtime_error("disk full");
        };
    }
};

TEST_F(QuitSequenceTest, NothingOpenQuitsAtOnceWithoutOverlay)
{
    auto running = sequence.run(QuitRoute::windowClose);
    timers.runDue();
    EXPECT_TRUE(sequence.isDone());
    runTask(std::move(running));
    EXPECT_FALSE(sequence.showOverlay());
    EXPECT_EQ(telemetry.trace.route, "windowClose");
    // Both stages report ok even though no save and no engine disposer is registered.
    EXPECT_EQ(telemetry.trace.spans, (QStringList{"quit.flush_saves:ok", "quit.dispose_engine:ok"}));
    EXPECT_EQ(telemetry.trace.tags["quit.overlay_shown"], "false");
    EXPECT_TRUE(telemetry.trace.finished);
    EXPECT_EQ(telemetry.trace.flushes, 1);
    // The timers behind the overlay and the stage limits must be gone once the sequence ends, or
    // one could still fire afterwards.
    EXPECT_EQ(timers.activeTimerCount(), 0);
}

TEST_F(QuitSequenceTest, SavesRunInParallelEachCappedAndNeverBlock)
{
    int finished = 0;
    flusher.registerSave(&owners[0], saveTaking(3s, &finished));
    flusher.registerSave(&owners[1], saveTaking(1000h, &finished)); // never finishes in time
    flusher.registerSave(&owners[2], saveTaking(1s, &finished, /*fail=*/true));
    int disposed = 0;
    sequence.setEngineDisposer([&]() -> QCoro::Task<void> {
        ++disposed;
        co_return;
    });
    bool overlaySignalled = false;
    QObject::connect(&sequence, &AppQuitSequence::showOverlayChanged, [&](bool on) { overlaySignalled = on; });

    auto running = sequence.run(QuitRoute::appExit);
    // The overlay appears only when quitting has taken 2 s, so it is checked at 1999 ms and again
    // at 2000 ms.
    timers.advance(1999ms);
    EXPECT_FALSE(sequence.showOverlay());
    timers.advance(1ms);
    EXPECT_TRUE(sequence.showOverlay());
    EXPECT_TRUE(overlaySignalled);
    timers.advance(2s); // 4 s: the quick saves are done, the hanging one is still waited for
    // The 3 s save and the failing 1 s save have both run. The engine must wait for the hanging
    // save, so nothing is disposed of yet.
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(disposed, 0);
    timers.advance(5999ms);
    EXPECT_FALSE(sequence.isDone());
    timers.advance(1ms); // 10 s: the hanging save is given up
    EXPECT_EQ(disposed, 1);
    EXPECT_TRUE(sequence.isDone());
    runTask(std::move(running));

    // One error is the save that threw at 1 s, the other the save cut off at 10 s. Neither keeps
    // the app from closing.
    EXPECT_EQ(log.errors.size(), 2);
    for (const auto &e : log.errors)
        EXPECT_TRUE(e.startsWith("Quit-time save flush failed (allowing close)")) << e.toStdString();
    EXPECT_EQ(telemetry.trace.tags["quit.overlay_shown"], "true");
    EXPECT_EQ(telemetry.trace.route, "appExit");
}

TEST_F(QuitSequenceTest, ParallelSavesTakeAsLongAsTheSlowest)
{
    int finished = 0;
    flusher.registerSave(&owners[0], saveTaking(4s, &finished));
    flusher.registerSave(&owners[1], saveTaking(6s, &finished));
    auto running = sequence.run(QuitRoute::windowClose);
    // Run one after the other, the saves would take 4 + 6 = 10 s. In parallel the end comes at 6
    // s, so the sequence is open at 5999 ms and done 1 ms later.
    timers.advance(5999ms);
    EXPECT_FALSE(sequence.isDone());
    timers.advance(1ms);
    EXPECT_TRUE(sequence.isDone());
    EXPECT_EQ(finished, 2);
    runTask(std::move(running));
    EXPECT_TRUE(log.errors.isEmpty());
}

TEST_F(QuitSequenceTest, HungEngineAndCrashFlushAreBounded)
{
    sequence.setEngineDisposer([this]() -> QCoro::Task<void> { co_await corvane::delay(timers, 1000h); });
    telemetry.flushTakes = 1000h;
    auto running = sequence.run(QuitRoute::windowClose);
    timers.advance(9999ms);
    EXPECT_TRUE(telemetry.trace.spans.size() == 1); // only flush_saves has ended
    timers.advance(1ms);
    EXPECT_EQ(telemetry.trace.spans.value(1), "quit.dispose_engine:failed");
    ASSERT_EQ(log.errors.size(), 1);
    EXPECT_TRUE(log.errors[0].startsWith("[quit] stage dispose_engine failed (continuing)"));
    EXPECT_EQ(telemetry.trace.tags["quit.overlay_shown"], "true");
    // The engine stage was given up at 10 s, and the telemetry flush then gets 3 s of its own, so
    // the whole sequence ends at 13 s.
    timers.advance(2999ms);
    EXPECT_FALSE(sequence.isDone());
    timers.advance(1ms);
    EXPECT_TRUE(sequence.isDone());
    // A telemetry flush that runs out of time is logged as a warning, whereas a failed stage is
    // logged as an error.
    ASSERT_EQ(log.warnings.size(), 1);
    EXPECT_TRUE(log.warnings[0].startsWith("[quit] telemetry flush did not complete: "));
    runTask(std::move(running));
}

TEST_F(QuitSequenceTest, SecondRequestJoinsTheRunningSequence)
{
    int started = 0;
    flusher.registerSave(&owners[0], [&]() -> QCoro::Task<void> {
        ++started;
        co_await corvane::delay(timers, 3s);
    });
    auto first = sequence.run(QuitRoute::windowClose);
    timers.advance(1s);
    auto second = sequence.run(QuitRoute::appExit);
    // The second request came at 1 s and does not restart the save, so 2 s more complete its 3 s.
    timers.advance(2s);
    EXPECT_TRUE(sequence.isDone());
    runTask(std::move(first));
    runTask(std::move(second));
    // Run after the end, this call completes without any clock advance and starts nothing again.
    // The route stays that of the first request.
    auto third = sequence.run(QuitRoute::appExit);
    runTask(std::move(third));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(telemetry.trace.flushes, 1);
    EXPECT_EQ(telemetry.trace.route, "windowClose");
}

TEST_F(QuitSequenceTest, FlusherRegistrationReplacesAndSnapshotsAtFlush)
{
    int a = 0, b = 0;
    flusher.registerSave(&owners[0], saveTaking(0ms, &a));
    flusher.registerSave(&owners[0], saveTaking(0ms, &b)); // replaces, not adds
    EXPECT_EQ(flusher.size(), 1);
    // One removal leaves the owner with nothing, so the second returns false. This shows that the
    // second registration replaced the first.
    EXPECT_TRUE(bool(flusher.unregister(&owners[0])));
    EXPECT_FALSE(bool(flusher.unregister(&owners[0])));

    int late = 0;
    flusher.registerSave(&owners[1], [&]() -> QCoro::Task<void> {
        // Registering during the flush does not add to this flush.
        flusher.registerSave(&owners[2], saveTaking(0ms, &late));
        co_await corvane::delay(timers, 1s);
    });
    auto flush = flusher.flushAll();
    timers.advance(1s);
    runTask(std::move(flush));
    // a and b were unregistered before the flush, and late was registered during it, so none of
    // the three ran.
    EXPECT_EQ(a + b + late, 0);
    // The save that ran stays registered after the flush, next to the one added during it.
    EXPECT_EQ(flusher.size(), 2);
}

} // namespace
