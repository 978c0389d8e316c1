#include "engine/runtime.h"

#include "engine/engine_failure.h"

#include <algorithm>
#include <cstdlib>

namespace corvane::engine {

Runtime &Runtime::instance()
{
    // Never destroyed: worker threads may still run while the process exits.
    static auto *runtime = new Runtime;
    return *runtime;
}

void Runtime::setRuntimeApi(const CorvaneRuntimeApi *api)
{
    if (!api)
        return;
    if (api->post)
        m_post.store(api->post);
    m_releaseObject.store(api->releaseObject);
}

namespace {

// A hint to the processor that this thread waits in a loop.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void releaseReplyBlock(const uint8_t *bytes)
{
    std::free(const_cast<uint8_t *>(bytes));
}

} // namespace

bool Runtime::postBytes(int64_t port, ReplyBytes bytes)
{
    auto post = m_post.load();
    if (!post)
        return false;
    // The reply's block is handed over, not copied: a transcript read answers
    // megabytes.
    const auto size = int32_t(bytes.size());
    CorvaneEngineMessage message{CorvaneMessageBytes, size, bytes.release(), nullptr, 0, &releaseReplyBlock};
    return post(port, &message);
}

bool Runtime::postIntegers(int64_t port, std::initializer_list<int64_t> values)
{
    auto post = m_post.load();
    if (!post)
        return false;
    std::vector<int64_t> copy(values);
    CorvaneEngineMessage message{CorvaneMessageIntegers, int32_t(copy.size()), nullptr, copy.data(), 0, nullptr};
    return post(port, &message);
}

bool Runtime::postPair(int64_t port, int64_t action, const std::string &payload)
{
    auto post = m_post.load();
    if (!post)
        return false;
    CorvaneEngineMessage message{CorvaneMessagePair, int32_t(payload.size()),
        reinterpret_cast<const uint8_t *>(payload.data()), nullptr, action, nullptr};
    return post(port, &message);
}

void Runtime::submit(std::function<void()> job)
{
    bool wake = false;
    {
        std::unique_lock lock(m_queueMutex);
        if (!m_stopped && !m_stopping) {
            if (m_workers.empty()) {
                const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
                for (unsigned i = 0; i < count; ++i)
                    m_workers.emplace_back([this] { workerLoop(); });
            }
            m_queue.push_back(std::move(job));
            m_queued.store(m_queue.size(), std::memory_order_relaxed);
            job = nullptr;
            // One worker woken at a time: a worker already woken takes this
            // job too, or wakes the next one when it finds more than its own
            // (workerLoop), so that the caller, which sends several calls at
            // once, does not pay a wake-up for each.
            if (!m_watching && m_wakeups == 0 && m_idle > 0) {
                ++m_wakeups;
                wake = true;
            }
        }
    }
    if (!job) {
        // Woken after the lock is released, so the worker does not wake
        // only to wait for it.
        if (wake)
            m_queueCv.notify_one();
        return;
    }
    job();
}

void Runtime::whileBlocked(const std::function<void()> &wait)
{
    constexpr size_t kStandingBy = 2;
    {
        std::lock_guard lock(m_queueMutex);
        ++m_blocked;
        if (!m_stopping && !m_stopped && !m_workers.empty() && m_workers.size() < m_blocked + kStandingBy)
            m_workers.emplace_back([this] { workerLoop(); });
    }
    struct Unblock {
        Runtime &runtime;
        ~Unblock()
        {
            std::lock_guard lock(runtime.m_queueMutex);
            --runtime.m_blocked;
        }
    } unblock{*this};
    wait();
}

void Runtime::workerLoop()
{
    bool ranAJob = false;
    for (;;) {
        std::function<void()> job;
        bool wake = false;
        {
            std::unique_lock lock(m_queueMutex);
            while (!m_stopping && m_queue.empty()) {
                if (ranAJob && !m_watching) {
                    // Calls come in bursts (the application sends the next
                    // one as soon as it has the answer to the last): one
                    // worker that has just run a job watches the queue for a
                    // moment before it sleeps, so that the next job needs no
                    // wake-up.
                    ranAJob = false;
                    m_watching = true;
                    lock.unlock();
                    const auto until = std::chrono::steady_clock::now() + kWatchBeforeSleeping;
                    while (m_queued.load(std::memory_order_relaxed) == 0 && !m_stoppingFlag.load(std::memory_order_relaxed)
                           && std::chrono::steady_clock::now() < until)
                        relax();
                    lock.lock();
                    m_watching = false;
                    continue;
                }
                ++m_idle;
                m_queueCv.wait(lock);
                --m_idle;
                if (m_wakeups > 0)
                    --m_wakeups;
            }
            if (m_queue.empty())
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_queued.store(m_queue.size(), std::memory_order_relaxed);
            // More jobs wait than this one: the next idle worker is woken
            // for them, unless one is on its way already or watching.
            if (!m_queue.empty() && !m_watching && m_wakeups == 0 && m_idle > 0) {
                ++m_wakeups;
                wake = true;
            }
        }
        if (wake)
            m_queueCv.notify_one();
        job();
        ranAJob = true;
    }
}

void Runtime::shutdown()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_stopped)
            return;
        m_stopping = true;
        m_stoppingFlag.store(true);
        workers.swap(m_workers);
    }
    m_queueCv.notify_all();
    // Wake operations that wait for a callback answer; the application is
    // going away and will not answer.
    {
        std::lock_guard lock(m_callbackMutex);
        for (auto &[id, pending] : m_pendingCallbacks)
            pending.done = true;
    }
    m_callbackCv.notify_all();
    for (auto &worker : workers)
        if (worker.joinable())
            worker.join();
    std::lock_guard lock(m_queueMutex);
    m_stopped = true;
    m_post.store(nullptr);
}

uintptr_t Runtime::encodeObject(int64_t object, int64_t port)
{
    std::lock_guard lock(m_objectsMutex);
    const uintptr_t reference = m_nextReference++;
    m_objects[reference] = ObjectEntry{object, port};
    return reference;
}

int64_t Runtime::decodeObject(uintptr_t reference) const
{
    std::lock_guard lock(m_objectsMutex);
    auto it = m_objects.find(reference);
    return it == m_objects.end() ? 0 : it->second.object;
}

void Runtime::dropObject(uintptr_t reference)
{
    int64_t object = 0;
    {
        std::lock_guard lock(m_objectsMutex);
        auto it = m_objects.find(reference);
        if (it == m_objects.end())
            return;
        object = it->second.object;
        m_objects.erase(it);
    }
    if (auto release = m_releaseObject.load())
        release(object);
}

void Runtime::releaseCallback(uintptr_t reference)
{
    int64_t port = 0;
    {
        std::lock_guard lock(m_objectsMutex);
        auto it = m_objects.find(reference);
        if (it == m_objects.end())
            return;
        port = it->second.port;
    }
    postIntegers(port, {kCallbackDrop, int64_t(reference)});
}

std::vector<uint8_t> Runtime::invokeCallback(uintptr_t reference, std::chrono::milliseconds timeout)
{
    int64_t port = 0;
    {
        std::lock_guard lock(m_objectsMutex);
        auto it = m_objects.find(reference);
        if (it == m_objects.end())
            throw EngineFailure("unknown callback reference " + std::to_string(reference));
        port = it->second.port;
    }
    int32_t callId;
    {
        std::lock_guard lock(m_callbackMutex);
        callId = m_nextCallId++;
        m_pendingCallbacks[callId] = PendingCallback{};
    }
    if (!postIntegers(port, {kCallbackInvoke, int64_t(reference), callId})) {
        std::lock_guard lock(m_callbackMutex);
        m_pendingCallbacks.erase(callId);
        throw EngineFailure("the application is not listening for callbacks");
    }
    std::unique_lock lock(m_callbackMutex);
    const bool answered = m_callbackCv.wait_for(lock, timeout, [&] { return m_pendingCallbacks[callId].done; });
    auto answer = std::move(m_pendingCallbacks[callId].answer);
    m_pendingCallbacks.erase(callId);
    if (!answered || answer.empty())
        throw EngineFailure("callback did not answer");
    return answer;
}

void Runtime::deliverCallbackResult(int32_t callId, std::vector<uint8_t> answer)
{
    {
        std::lock_guard lock(m_callbackMutex);
        auto it = m_pendingCallbacks.find(callId);
        if (it == m_pendingCallbacks.end())
            return; // the waiting operation gave up
        it->second.answer = std::move(answer);
        it->second.done = true;
    }
    m_callbackCv.notify_all();
}

void Runtime::recordPanic(const std::string &message)
{
    if (!m_panicHookInstalled.load())
        return;
    std::lock_guard lock(m_panicMutex);
    m_lastPanic = message;
}

std::optional<std::string> Runtime::takeLastPanic()
{
    std::lock_guard lock(m_panicMutex);
    auto message = std::move(m_lastPanic);
    m_lastPanic.reset();
    return message;
}

} // namespace corvane::engine
