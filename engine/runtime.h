#pragma once

#include "engine_abi/protocol.h"
#include "engine/reply_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::engine {

// Process-wide engine state: the application's post function, the worker
// pool that runs asynchronous operations, persistent callback references and
// the last crash message.
class Runtime {
public:
    static Runtime &instance();

    void setPostFunction(CorvanePostFn post) { m_post.store(post); }
    void setRuntimeApi(const CorvaneRuntimeApi *api);

    bool postBytes(int64_t port, ReplyBytes bytes);
    bool postIntegers(int64_t port, std::initializer_list<int64_t> values);
    bool postPair(int64_t port, int64_t action, const std::string &payload);

    // Runs `job` on a worker thread; inline once the pool has shut down.
    void submit(std::function<void()> job);
    // Runs `wait`, which blocks an operation on work outside the pool (an
    // audio file's scan), while at least two other workers stand by, starting
    // one when needed: a pool taken up by such waits never holds up the
    // operations queued behind them.
    void whileBlocked(const std::function<void()> &wait);
    void shutdown();

    // Persistent references to application objects.
    uintptr_t encodeObject(int64_t object, int64_t port);
    int64_t decodeObject(uintptr_t reference) const;
    void dropObject(uintptr_t reference);
    // Tells the application that the engine no longer needs `reference`.
    void releaseCallback(uintptr_t reference);
    // Asks the application to run the callback behind `reference` and waits
    // for its answer (tag byte and payload). Throws on time-out or when the
    // reference is unknown. Never call on the application's thread.
    std::vector<uint8_t> invokeCallback(uintptr_t reference, std::chrono::milliseconds timeout);
    void deliverCallbackResult(int32_t callId, std::vector<uint8_t> answer);

    // Crash messages.
    void installPanicHook() { m_panicHookInstalled.store(true); }
    void recordPanic(const std::string &message);
    std::optional<std::string> takeLastPanic();

private:
    Runtime() = default;
    void workerLoop();

    std::atomic<CorvanePostFn> m_post{nullptr};
    std::atomic<void (*)(int64_t)> m_releaseObject{nullptr};

    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_workers;
    size_t m_blocked = 0; // workers inside whileBlocked
    size_t m_idle = 0;    // workers waiting for a job
    size_t m_wakeups = 0; // idle workers woken that have not taken the lock since
    bool m_watching = false; // a worker watches the queue for a moment before it sleeps
    std::atomic<size_t> m_queued{0}; // m_queue's size, for the watching worker
    std::atomic<bool> m_stoppingFlag{false};
    static constexpr std::chrono::microseconds kWatchBeforeSleeping{50};
    bool m_stopping = false;
    bool m_stopped = false;

    struct ObjectEntry {
        int64_t object;
        int64_t port;
    };
    mutable std::mutex m_objectsMutex;
    std::map<uintptr_t, ObjectEntry> m_objects;
    uintptr_t m_nextReference = 1;

    struct PendingCallback {
        bool done = false;
        std::vector<uint8_t> answer;
    };
    std::mutex m_callbackMutex;
    std::condition_variable m_callbackCv;
    std::map<int32_t, PendingCallback> m_pendingCallbacks;
    int32_t m_nextCallId = 1;

    std::atomic<bool> m_panicHookInstalled{false};
    std::mutex m_panicMutex;
    std::optional<std::string> m_lastPanic;
};

} // namespace corvane::engine
