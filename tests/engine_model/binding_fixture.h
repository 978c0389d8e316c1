#pragma once

// A recording test that drives the real libveskeditor.so through the
// application's binding (bound once per process).

#include "recording_fixture.h"

#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "run_task.h"

namespace corvane::engine::model::testing {

namespace wire = corvane::engine;
using corvane::testing::runTask;

class BindingTest : public RecordingTest {
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        auto &library = wire::EngineLibrary::instance();
        if (!library.isBound()) {
            const auto path = wire::findEngineLibrary();
            ASSERT_TRUE(path) << "libveskeditor.so not beside the test";
            library.init(wire::EngineLibraryFile::open(*path));
        }
    }

    // The engine's error text of a failing call, or "no EngineError".
    template <typename F> static std::string engineError(F &&call)
    {
        try {
            call();
        } catch (const wire::EngineError &e) {
            return e.message();
        }
        return "no EngineError";
    }
};

} // namespace corvane::engine::model::testing
