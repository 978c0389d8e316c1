#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::engine {

namespace model {
class EditorModel;
}

// One engine session: what a handle points at. Reference counted; the
// application holds one reference per handle object and hands the engine
// one more for every call that passes the handle.
class Session {
public:
    // A new session with one reference, owned by the caller.
    static Session *create();
    // The live session at `pointer`, or null for anything else.
    static Session *lookup(uint64_t pointer);

    void retain();
    void release();
    int64_t referenceCount() const { return m_refs.load(); }
    uint64_t pointer() const { return reinterpret_cast<uint64_t>(this); }
    // Rough bytes held, reported with a new handle.
    int32_t sizeHint() const { return int32_t(sizeof(Session)); }

    // Playback transport.
    std::atomic<bool> playing{false};
    std::atomic<bool> paused{false};
    std::atomic<double> positionSeconds{0.0};

    // Progress and cancel flags that synchronous operations read or set while
    // an asynchronous one runs; never behind a lock.
    std::atomic<uint64_t> breathScanGeneration{0};
    std::atomic<double> breathScanProgress{0.0};
    std::atomic<uint64_t> breathScanCancelledGeneration{UINT64_MAX};
    std::atomic<bool> dereverbCancelRequested{false};
    std::atomic<bool> plosiveRepairCancelRequested{false};
    std::atomic<bool> exportCancelRequested{false};
    std::atomic<bool> inpaintCancelRequested{false};
    std::atomic<bool> stagingCancelRequested{false};

    // Speech service configuration.
    struct TtsConfig {
        std::string apiBaseUrl;
        std::optional<std::string> authToken;
        uintptr_t tokenSource = 0; // persistent callback reference, 0 when none
    };
    void setTtsConfig(TtsConfig config);
    TtsConfig ttsConfig() const;

    // The recording this session holds: units, edits, compositions, playback.
    model::EditorModel &editor() const { return *m_editor; }

private:
    Session();
    ~Session();

    std::atomic<int64_t> m_refs{1};
    mutable std::mutex m_ttsMutex;
    TtsConfig m_tts;
    std::unique_ptr<model::EditorModel> m_editor;
};

} // namespace corvane::engine
