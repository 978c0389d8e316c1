// The engine's shutdown as the application ends: calls still waiting for the
// engine fail, and their coroutines finish and are freed. The shutdown is
// process-wide and cannot be undone, so it runs in a process of its own; that
// process's exit is checked for leaks by the sanitized build.

#include "engine_test_library.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace corvane::engine;
using namespace corvane::engine::testing;

namespace {

// What one caller saw: the failure its call ended with, and whether its
// coroutine frame was freed.
struct CallerOutcome {
    const char *name;
    bool withheld; // the engine never answers; otherwise its answer is queued, not yet handled
    std::string failure = "still waiting";
    bool frameFreed = false;
};

struct FrameEnd {
    CallerOutcome &outcome;
    ~FrameEnd() { outcome.frameFreed = true; }
};

// A caller as the views have them: it awaits one engine call and catches its
// failure; nobody holds its task. With a session, the call is the player's
// state poll and the caller's frame holds the session's last handle.
QCoro::Task<void> awaitCall(CallerOutcome &outcome, VeskEditorHandlePtr session)
{
    const FrameEnd end{outcome};
    try {
        if (session)
            co_await session->getPlaybackState();
        else
            co_await storageVolumeUsage("/");
        outcome.failure = "answered";
    } catch (const EngineStateError &e) {
        outcome.failure = e.what();
    } catch (const std::exception &e) {
        outcome.failure = std::string("wrong failure: ") + e.what();
    }
}

// Runs in the death test's own process; returns how many checks failed.
int shutDownWithCallsOwed()
{
    ensureBound();
    const std::string shutDown = engineShutDownError().what();
    CallerOutcome callers[] = {{"withheld", true}, {"answered, not handled", false}};
    VeskEditorHandlePtr session = openBareSession();
    tap().reset();
    for (CallerOutcome &caller : callers) {
        tap().withhold = caller.withheld;
        awaitCall(caller, caller.withheld ? nullptr : std::move(session));
    }
    tap().withhold = false;
    int failures = 0;
    auto check = [&](bool ok, const std::string &what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what.c_str());
            ++failures;
        }
    };
    check(EngineLibrary::instance().api().ports().pendingReplyCount() == 2, "two replies owed before the shutdown");

    // What the application object's end runs; no event is handled meanwhile.
    EngineLibrary::instance().shutDown();
    for (const CallerOutcome &caller : callers) {
        check(caller.failure == shutDown, std::string(caller.name) + ": ended with " + caller.failure);
        check(caller.frameFreed, std::string(caller.name) + ": frame freed");
    }
    check(EngineLibrary::instance().api().ports().pendingReplyCount() == 0, "no reply owed after the shutdown");
    check(tap().releases.load() == 1, "the session given back once its caller finished");

    // A later call fails at once, without reaching the engine.
    const int dispatches = tap().dispatches.load();
    CallerOutcome late{"called later", false};
    awaitCall(late, nullptr);
    check(late.failure == shutDown && late.frameFreed, "a later call ended with " + late.failure);
    check(tap().dispatches.load() == dispatches, "a later call reached the engine");

    // The answer still queued reaches a closed port and is dropped; a second
    // shutdown changes nothing.
    corvane::testing::processEventsFor(std::chrono::milliseconds(50));
    EngineLibrary::instance().shutDown();
    return failures;
}

TEST(EngineShutdownDeathTest, CallsStillOwedFailAndTheirCallersFinish)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(shutDownWithCallsOwed() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
