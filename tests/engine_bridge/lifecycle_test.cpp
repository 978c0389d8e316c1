// Binding before and during initialisation. Runs first in this suite: the
// binding is process-wide and cannot be unbound.

#include "engine_test_library.h"

#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "run_task.h"

#include <gtest/gtest.h>

using namespace corvane::engine;
using namespace corvane::engine::testing;
using corvane::testing::runTask;

TEST(EngineLibraryLifecycle, RefusesUseBeforeInitAndAForeignHashThenBindsOnce)
{
    if (EngineLibrary::instance().isBound())
        GTEST_SKIP() << "the binding was bound by an earlier test";

    auto library = std::make_shared<TappedLibraryFile>(engineLibraryPath());
    tap().lookups = 0;

    // Before init: every form fails with the state error and touches nothing.
    EXPECT_THROW(runTask(takeLastPanic()), EngineStateError);
    EXPECT_THROW(VeskEditorHandle::audioJobProgress("job"), EngineStateError);
    EXPECT_THROW(runTask(VeskEditorHandle::probeVideoFps("/x.mp4")), EngineStateError);
    EXPECT_THROW(EngineLibrary::instance().api(), EngineStateError);
    EXPECT_EQ(tap().lookups.load(), 0);
    EXPECT_EQ(tap().dispatches.load(), 0);

    // A library built from another table is refused and nothing is bound.
    tap().contentHashOverride = 12345;
    try {
        EngineLibrary::instance().init(library);
        FAIL() << "a foreign content hash was accepted";
    } catch (const EngineStateError &e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("1307724981"), std::string::npos) << text;
        EXPECT_NE(text.find("12345"), std::string::npos) << text;
    }
    EXPECT_FALSE(EngineLibrary::instance().isBound());
    EXPECT_THROW(runTask(takeLastPanic()), EngineStateError);

    // The right hash binds; a second init is refused and changes nothing.
    tap().contentHashOverride.reset();
    EngineLibrary::instance().init(library);
    EXPECT_TRUE(EngineLibrary::instance().isBound());
    EXPECT_THROW(EngineLibrary::instance().init(std::make_shared<TappedLibraryFile>(engineLibraryPath())), EngineStateError);
    EXPECT_EQ(runTask(takeLastPanic()), std::nullopt);
}

TEST(EngineLibraryLifecycle, FindsTheEngineBesideTheExecutable)
{
    const auto candidates = engineLibraryCandidates();
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_TRUE(candidates[1].ends_with("/lib/libveskeditor.so")) << candidates[1];
    ASSERT_TRUE(findEngineLibrary().has_value());
    EXPECT_EQ(*findEngineLibrary(), candidates[0]);
}

TEST(EngineLibraryLifecycle, MissingEntryPointNamesTheLibrary)
{
    auto library = EngineLibraryFile::open(engineLibraryPath());
    try {
        library->lookup("engine_no_such_entry");
        FAIL();
    } catch (const EngineBridgeFailure &e) {
        EXPECT_NE(std::string(e.what()).find("by open(" + engineLibraryPath() + ")"), std::string::npos) << e.what();
    }
    EXPECT_THROW(EngineLibraryFile::open("/nonexistent/libveskeditor.so"), EngineBridgeFailure);
}
