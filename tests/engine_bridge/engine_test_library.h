#pragma once

// The real libveskeditor.so, opened by path, with a few entry points
// wrapped so tests can count calls and see what crosses. In capture mode the
// dispatchers keep the arguments and answer with a prepared reply instead of
// reaching the engine.

#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"

#include <atomic>
#include <exception>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::engine::testing {

struct EngineTap {
    std::atomic<int> lookups{0};
    std::atomic<int> retains{0};
    std::atomic<int> releases{0};
    std::atomic<int> syncFrees{0};
    std::atomic<int> dispatches{0};
    std::optional<int32_t> contentHashOverride;

    // Capture mode.
    bool capture = false;
    // When set, asynchronous dispatches are taken and never answered: the
    // engine owes them for good.
    bool withhold = false;
    // When set, the synchronous dispatcher fails with this exception.
    std::exception_ptr syncDispatchFailure;
    std::vector<uint8_t> reply; // answered to the next dispatch
    int32_t lastOperation = -1;
    int32_t lastCapacity = 0;
    std::vector<uint8_t> lastArguments;
    int64_t lastObjectReference = 0;

    void reset();
};

EngineTap &tap();

class TappedLibraryFile : public EngineLibraryFile {
public:
    explicit TappedLibraryFile(const std::string &path);
    void *lookup(const char *name) const override;

private:
    std::shared_ptr<EngineLibraryFile> m_real;
};

std::string engineLibraryPath();
// Binds the process-wide binding to the tapped library, once.
void ensureBound();

// Sets VESKEDITOR_FAULTS for the lifetime of the object.
class ScopedFaults {
public:
    explicit ScopedFaults(const std::string &faults);
    ~ScopedFaults();
};

// A session from our engine (its empty-session fault), wrapped in a handle.
VeskEditorHandlePtr openBareSession();

} // namespace corvane::engine::testing
