/*
 * Checks on fake time that work sharing one lock runs one run at a time in submission order, that
 * long holds and waits are logged, and that the saved-files writer tells stale generations and
 * pending recordings apart. The fixture collects log lines in `lines`, and `hold` occupies a lock
 * for a chosen time. A test submits its runs first, then advances the timers, and takes the
 * results with runTask last. The writer is used through static calls, so its tests reset it at
 * both ends.
 */
#include "app/services/engine/async_mutex.h"
#include "app/services/engine/debug_log.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "corvane/async.h"
#include "fake_clock.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::testing {
namespace {

class AsyncMutexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DebugLog::setSink([this](const QString &line) { lines << line; });
    }
    // The sink captures `this`, so it is taken out before the fixture is destroyed.
    void TearDown() override { DebugLog::setSink({}); }

    // A run that holds the lock for `ms` of fake time.
    QCoro::Task<int> hold(AsyncMutex &mutex, int ms, int value, QStringList *order = nullptr)
    {
        return mutex.run(
            [this, ms, value, order]() -> QCoro::Task<int> {
                // Noted before the wait, so the list shows the order in which runs got the lock,
                // not the order in which they finished.
                if (order)
                    *order << QString::number(value);
                co_await delay(timers, std::chrono::milliseconds(ms));
                co_return value;
            },
            QStringLiteral("run%1").arg(value));
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    QStringList lines;
};

TEST_F(AsyncMutexTest, RunsInSubmissionOrderAndAFailureDoesNotBlockTheNext)
{
    AsyncMutex mutex(QStringLiteral("engineLock"), clock);
    QStringList order;
    auto first = hold(mutex, 10, 1, &order);
    // The co_return after the throw makes the lambda a coroutine, so the exception is kept in the
    // task and comes out of runTask instead of escaping here.
    auto failing = mutex.run([]() -> QCoro::Task<int> { throw std::runtime_error("boom"); co_return 0; },
                             QStringLiteral("failing"));
    auto third = hold(mutex, 10, 3, &order);
    // The depth counts the run that holds the lock as well as the two that wait.
    EXPECT_EQ(mutex.depth(), 3);
    EXPECT_EQ(order, QStringList{"1"}); // the others wait
    timers.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(runTask(std::move(first)), 1);
    EXPECT_THROW(runTask(std::move(failing)), std::runtime_error);
    // The third run starts its own 10 ms only after the first has let go, so the clock has to move
    // a second time.
    timers.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(runTask(std::move(third)), 3);
    EXPECT_EQ(order, (QStringList{"1", "3"}));
    EXPECT_EQ(mutex.depth(), 0);
}

TEST_F(AsyncMutexTest, SlowRunLineFromTwoHundredFiftyMilliseconds)
{
    AsyncMutex mutex(QStringLiteral("engineLock"), clock);
    // Held 249 ms and the next one waited 249 ms: no line.
    auto a = hold(mutex, 249, 1);
    auto b = hold(mutex, 0, 2);
    timers.advance(std::chrono::milliseconds(249));
    runTask(std::move(a));
    // The second run reaches its zero delay only once it has the lock, so the due timers are run
    // again with the clock left where it is.
    timers.runDue();
    runTask(std::move(b));
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();

    // Held 250 ms: the held run and the one that waited behind it both report.
    auto c = hold(mutex, 250, 3);
    auto d = hold(mutex, 0, 4);
    timers.advance(std::chrono::milliseconds(250));
    runTask(std::move(c));
    timers.runDue();
    runTask(std::move(d));
    // `queuedAtSubmit` includes the run itself, 1 for run3 and 2 for run4; `now` is what is left
    // afterwards, so run3 still shows run4 waiting.
    EXPECT_EQ(lines, (QStringList{"[engineLock] run3 waited=0ms held=250ms queuedAtSubmit=1 now=1",
                                  "[engineLock] run4 waited=250ms held=0ms queuedAtSubmit=2 now=0"}));
}

TEST(SavedFilesGenerationTest, ClearsMakeCapturedGenerationsStale)
{
    EditorSavedFilesWriter::resetForTesting();
    const auto a = EditorSavedFilesWriter::captureGeneration("a");
    const auto b = EditorSavedFilesWriter::captureGeneration("b");
    EXPECT_TRUE(a.isCurrentFor("a"));
    EXPECT_FALSE(a.isCurrentFor("b"));
    runTask(EditorSavedFilesWriter::clearPendingForRecording("a"));
    EXPECT_FALSE(a.isCurrentFor("a"));
    EXPECT_TRUE(b.isCurrentFor("b"));
    // Clearing outdates the generations captured earlier, but one captured afterwards is current
    // again.
    EXPECT_TRUE(EditorSavedFilesWriter::captureGeneration("a").isCurrentFor("a"));
    EditorSavedFilesWriter::clearAllPending();
    EXPECT_FALSE(b.isCurrentFor("b"));
    EditorSavedFilesWriter::resetForTesting();
}

TEST(SavedFilesGenerationTest, PendingOrSavingWhileTheRecordingLockIsHeldOrFilesWait)
{
    EditorSavedFilesWriter::resetForTesting();
    FakeClock clock;
    FakeTimerFactory timers(clock);
    EXPECT_FALSE(EditorSavedFilesWriter::hasPendingOrSaving("r"));
    auto held = EditorSavedFilesWriter::withRecordingLock(
        QStringLiteral("r"), [&]() -> QCoro::Task<void> { co_await delay(timers, std::chrono::milliseconds(5)); });
    EXPECT_TRUE(EditorSavedFilesWriter::hasPendingOrSaving("r"));
    EXPECT_FALSE(EditorSavedFilesWriter::hasPendingOrSaving("other"));
    EXPECT_TRUE(EditorSavedFilesWriter::hasAnyPendingOrSaving());
    timers.advance(std::chrono::milliseconds(5));
    runTask(std::move(held));
    EXPECT_FALSE(EditorSavedFilesWriter::hasPendingOrSaving("r"));
    // With no lock held, waiting files alone must make the recording count as pending.
    EditorSavedFilesWriter::setJournalSizeForTesting("r", 2);
    EXPECT_TRUE(EditorSavedFilesWriter::hasPendingOrSaving("r"));
    runTask(EditorSavedFilesWriter::clearPendingForRecording("r"));
    EXPECT_FALSE(EditorSavedFilesWriter::hasPendingOrSaving("r"));
    EditorSavedFilesWriter::resetForTesting();
}

} // namespace
} // namespace corvane::testing
