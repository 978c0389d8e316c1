/*
 * Creates, finds and destroys sessions by reference count. create() adds the object to a
 * process-wide set, the last release() removes it before deleting it, and lookup() only compares
 * addresses with that set, so an unknown pointer is not dereferenced. The session also gives up
 * its token callback reference when it is replaced or destroyed.
 */
#include "engine/session.h"

#include "engine/model/editor_model.h"
#include "engine/runtime.h"

#include <unordered_set>

namespace corvane::engine {

namespace {

std::mutex &registryMutex()
{
    // Allocated once and not deleted, so calls made during process exit still find a live mutex.
    static auto *m = new std::mutex;
    return *m;
}

std::unordered_set<const Session *> &registry()
{
    static auto *s = new std::unordered_set<const Session *>;
    return *s;
}

} // namespace

Session::Session() : m_editor(std::make_unique<model::EditorModel>()) {}

Session *Session::create()
{
    auto *session = new Session;
    std::lock_guard lock(registryMutex());
    registry().insert(session);
    return session;
}

Session *Session::lookup(uint64_t pointer)
{
    auto *candidate = reinterpret_cast<Session *>(pointer);
    std::lock_guard lock(registryMutex());
    return registry().count(candidate) ? candidate : nullptr;
}

void Session::retain()
{
    m_refs.fetch_add(1);
}

void Session::release()
{
    if (m_refs.fetch_sub(1) != 1)
        return;
    {
        std::lock_guard lock(registryMutex());
        registry().erase(this);
    }
    delete this;
}

Session::~Session()
{
    if (m_tts.tokenSource)
        Runtime::instance().releaseCallback(m_tts.tokenSource);
}

void Session::setTtsConfig(TtsConfig config)
{
    uintptr_t previous = 0;
    {
        std::lock_guard lock(m_ttsMutex);
        // Setting the same token source again must keep it alive, so only a different one is
        // released, after the lock is dropped.
        if (m_tts.tokenSource != config.tokenSource)
            previous = m_tts.tokenSource;
        m_tts = std::move(config);
    }
    if (previous)
        Runtime::instance().releaseCallback(previous);
}

Session::TtsConfig Session::ttsConfig() const
{
    std::lock_guard lock(m_ttsMutex);
    return m_tts;
}

} // namespace corvane::engine
