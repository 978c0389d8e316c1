// Our engine through its C entry points: every operation id reaches its
// handler, sessions are reference counted, bad calls get clear errors.

#include "engine_abi/operations.h"
#include "engine_abi/protocol.h"
#include "tests/engine_bridge/wire_samples.h"

#include <QCoreApplication>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

using namespace corvane::engine;
using namespace corvane::engine::testing;
using Bytes = std::vector<uint8_t>;

namespace {

// Loads the engine library at run time and drives it through its C entry points, one encoded call
// and one reply at a time. Engine::get resolves the symbols, call makes a round trip, and
// newSession yields the handle that session operations carry in their arguments. A reply is an
// action byte followed by a payload, which errorText or a typed decoder reads. The macros turn the
// operation table into WalkCase entries, so the walk follows the table itself. The library and the
// VESKEDITOR_FAULTS variable are shared by the whole process, so faults are unset once the calls
// they shape are done.
struct Engine {
    engine_buffer_new_fn bufferNew;
    engine_dispatch_sync_fn dispatchSync;
    engine_free_sync_result_fn freeSync;
    engine_handle_retain_fn retain;
    engine_handle_release_fn release;
    engine_content_hash_fn contentHash;
    veskeditor_codegen_content_hash_fn codegenHash;

    static const Engine &get()
    {
        // The lambda runs on the first call and its result is kept for the process. If it throws,
        // the static stays uninitialised and the next get() tries again. Nothing closes the
        // library, which keeps the function pointers valid.
        static const Engine engine = [] {
            const std::string path = QCoreApplication::applicationDirPath().toStdString() + "/libveskeditor.so";
            // RTLD_NOW makes an unresolved function fail here with a dlerror text instead of at a
            // later call; RTLD_LOCAL keeps the library's symbols out of the lookup for libraries
            // loaded afterwards.
            void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!lib)
                throw std::runtime_error(dlerror());
            auto sym = [&](const char *name) {
                void *s = dlsym(lib, name);
                if (!s)
                    throw std::runtime_error(std::string("missing ") + name);
                return s;
            };
            // Aggregate initialisation goes by position, so the entries must keep the order of the
            // fields. The casts accept any address, which leaves the match between a symbol and
            // its type to this list.
            return Engine{reinterpret_cast<engine_buffer_new_fn>(sym("engine_buffer_new")),
                reinterpret_cast<engine_dispatch_sync_fn>(sym("engine_dispatch_sync")),
                reinterpret_cast<engine_free_sync_result_fn>(sym("engine_free_sync_result")),
                reinterpret_cast<engine_handle_retain_fn>(sym("engine_handle_retain")),
                reinterpret_cast<engine_handle_release_fn>(sym("engine_handle_release")),
                reinterpret_cast<engine_content_hash_fn>(sym("engine_content_hash")),
                reinterpret_cast<veskeditor_codegen_content_hash_fn>(sym("veskeditor_codegen_content_hash"))};
        }();
        return engine;
    }

    // Runs one operation on the calling thread and returns its reply bytes.
    Bytes call(int32_t id, const Bytes &args) const
    {
        // Empty arguments still get a buffer of one byte: for {} the capacity is 1 and the length
        // passed to dispatch is 0.
        uint8_t *buffer = bufferNew(int32_t(std::max<size_t>(args.size(), 1)));
        if (!args.empty())
            std::memcpy(buffer, args.data(), args.size());
        // The buffer is neither read nor freed after this line, since the engine owns it from here
        // on. The result is copied before freeSync takes it back, because its data is gone after
        // that.
        SyncResultBuffer result = dispatchSync(id, buffer, int32_t(std::max<size_t>(args.size(), 1)), int32_t(args.size()));
        Bytes reply(result.data, result.data + result.length);
        freeSync(result);
        return reply;
    }

    uint64_t newSession() const
    {
        // The fault lets operation 129 answer with a session for default arguments, and is set for
        // this one call. The caller receives one reference and has to release it.
        setenv("VESKEDITOR_FAULTS", "129=session", 1);
        ops::loadProject::Args args{};
        const Bytes reply = call(129, encodeToBytes(args));
        unsetenv("VESKEDITOR_FAULTS");
        if (reply.empty() || reply[0] != 0)
            throw std::runtime_error("no session");
        return decodeFromBytes<HandleResult>(reply.data() + 1, reply.size() - 1).pointer;
    }
};

// A reply of another kind yields a marker text instead of a throw, so a failed comparison prints
// it.
std::string errorText(const Bytes &reply)
{
    if (reply.empty() || reply[0] != uint8_t(ReplyAction::Error))
        return "<not an error reply>";
    return decodeFromBytes<std::string>(reply.data() + 1, reply.size() - 1);
}

// Sample arguments for every operation, the handle pointing at `session`.
#define CORVANE_E_FILL_H(T, n, v) a.n.pointer = session;
// The kinds differ in where the value comes from: A fills a sample using the counter, C casts the
// value written in the table, and X leaves the member as Args{} initialised it.
#define CORVANE_E_FILL_A(T, n, v) fillSample(a.n, counter);
#define CORVANE_E_FILL_C(T, n, v) a.n = T(v);
#define CORVANE_E_FILL_X(T, n, v)
#define CORVANE_E_FILL_CB(T, n, v) a.n.reference = 0;
#define CORVANE_E_FILL_END(T, n, v)
// The preprocessor does not expand a macro again inside its own expansion, so two walkers take
// turns: A fills one argument and passes B on for the next, and B passes A.
#define CORVANE_E_FILL_WALK_A(k, T, n, v) CORVANE_E_FILL_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_E_FILL_WALK_B)
#define CORVANE_E_FILL_WALK_B(k, T, n, v) CORVANE_E_FILL_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_E_FILL_WALK_A)

// Both function members are plain pointers, so the lambdas stored in them cannot capture; the
// session comes in as a parameter instead.
struct WalkCase {
    int32_t id;
    std::string_view name;
    Bytes (*arguments)(uint64_t session);
    bool (*decodes)(const Bytes &payload);
};

// One table row becomes one WalkCase with a trailing comma, so the expanded table fits between the
// braces of an initialiser list. The counter starts at the operation id, and the cast to void
// covers rows that have no handle to fill. A WireError while decoding becomes false; other
// exceptions pass through.
#define CORVANE_E_CASE(area_, id_, name_, form_, mode_, err_, R_, ARGS_)                                          \
    WalkCase{id_, #name_,                                                                                         \
        [](uint64_t session) {                                                                                    \
            (void)session;                                                                                        \
            [[maybe_unused]] SampleCounter counter{uint64_t(id_)};                                                      \
            ops::name_::Args a{};                                                                                 \
            CORVANE_WALK(CORVANE_E_FILL_WALK_A, ARGS_)                                                            \
            return encodeToBytes(a);                                                                              \
        },                                                                                                        \
        [](const Bytes &payload) {                                                                                \
            try {                                                                                                 \
                decodeFromBytes<R_>(payload.data(), payload.size());                                              \
                return true;                                                                                      \
            } catch (const WireError &) {                                                                         \
                return false;                                                                                     \
            }                                                                                                     \
        }},

} // namespace

TEST(Engine, ReportsTheOperationTableHashTwice)
{
    EXPECT_EQ(Engine::get().contentHash(), 1307724981);
    EXPECT_EQ(Engine::get().codegenHash(), 1307724981);
}

TEST(Engine, EveryOperationReachesItsHandler)
{
    const Engine &engine = Engine::get();
    const uint64_t session = engine.newSession();
    const std::vector<WalkCase> cases = {CORVANE_ENGINE_OPERATIONS(CORVANE_E_CASE)};
    // Adding or removing an operation in the table fails here until this count is updated.
    ASSERT_EQ(cases.size(), 184u);
    // Operations listed here must succeed with the sample arguments; the others may also answer
    // with an error.
    const std::set<std::string_view> built = {"stopAudio", "installPanicHook", "takeLastPanic", "setTtsConfig",
        "audioJobProgress", "cancelAudioJob", "forgetAudioJob", "cancelBreathScan", "getBreathScanGeneration",
        "getBreathScanProgress", "cancelDereverbRender", "cancelPlosiveRepairRender", "cancelExportRender",
        "requestInpaintCancel", "requestStagingCancel", "audioOutputStatus", "setAudioOutputDevice",
        "setAudioOutputFollowSystem", "setAudioOutputLevel", "setAudioOutputLevels"};
    for (const auto &c : cases) {
        // Every call with the handle hands the engine one reference, as the binding does.
        const OpForm form = findOperation(c.id)->form;
        // Without this extra reference the first such call would use up the one from newSession,
        // and later calls would meet an ended session.
        if (form == OpForm::Instance || form == OpForm::ApiOnly)
            engine.retain(reinterpret_cast<const void *>(session));
        const Bytes reply = engine.call(c.id, c.arguments(session));
        ASSERT_FALSE(reply.empty()) << c.name;
        if (built.count(c.name)) {
            EXPECT_EQ(reply[0], 0) << c.name << ": " << errorText(reply);
            EXPECT_TRUE(c.decodes(Bytes(reply.begin() + 1, reply.end()))) << c.name;
        } else if (reply[0] == uint8_t(ReplyAction::Success)) {
            // Built on the editing model: the sample arguments may be served...
            EXPECT_TRUE(c.decodes(Bytes(reply.begin() + 1, reply.end()))) << c.name;
        } else {
            // ...or refused with a clear text, never a crash.
            EXPECT_EQ(reply[0], uint8_t(ReplyAction::Error)) << c.name;
            EXPECT_FALSE(errorText(reply).empty()) << c.name;
        }
    }
    // The calls gave every reference back: one release ends the session.
    engine.release(reinterpret_cast<const void *>(session));
    // The old pointer is sent without a retain, and the engine has to recognise it as unknown and
    // answer with a text.
    ops::stopAudio::Args stop{};
    stop.handle.pointer = session;
    EXPECT_EQ(errorText(engine.call(220, encodeToBytes(stop))), "stopAudio: unknown session handle");
}

TEST(Engine, SynchronousOperationsAnswerFromTheSession)
{
    const Engine &engine = Engine::get();
    const uint64_t session = engine.newSession();
    ops::getBreathScanGeneration::Args generation{};
    generation.handle.pointer = session;
    engine.retain(reinterpret_cast<const void *>(session));
    // Nine bytes: the success action, then the generation 0 as eight bytes. The job query further
    // down carries no handle, so it needs no retain; its reply is success followed by the flag of
    // an absent value.
    EXPECT_EQ(engine.call(62, encodeToBytes(generation)), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ops::audioJobProgress::Args job{};
    job.jobId = "unknown";
    EXPECT_EQ(engine.call(12, encodeToBytes(job)), (Bytes{0, 0}));
    engine.release(reinterpret_cast<const void *>(session));
}

TEST(Engine, BadCallsGetClearErrors)
{
    const Engine &engine = Engine::get();
    EXPECT_EQ(errorText(engine.call(0, {})), "unknown operation 0");
    EXPECT_EQ(errorText(engine.call(249, {})), "unknown operation 249");
    EXPECT_EQ(errorText(engine.call(26, {})), "unknown operation 26"); // a gap in the table
    const std::string truncated = errorText(engine.call(220, {1, 2, 3}));
    // rfind with position 0 matches at the start of the text or not at all, so this is a prefix
    // check. Three bytes are too few for the eight-byte handle.
    EXPECT_EQ(truncated.rfind("invalid arguments for stopAudio: RangeError", 0), 0u) << truncated;
    // An unused optional that carries a value is refused, not skipped.
    ops::acceptGroup::Args accept{};
    Bytes bytes = encodeToBytes(accept);
    // The default arguments end in the presence byte of an unused optional; 1 claims that a value
    // follows.
    bytes.back() = 1;
    EXPECT_NE(errorText(engine.call(2, bytes)).find("unused optional"), std::string::npos);
}

TEST(Engine, FaultsShapeTheReply)
{
    const Engine &engine = Engine::get();
    setenv("VESKEDITOR_FAULTS", "1=reply:00;248=reply:04 0a;12=throw:kaputt", 1);
    EXPECT_EQ(engine.call(248, {}), (Bytes{4, 10}));
    const Bytes crash = engine.call(12, encodeToBytes(std::string("j")));
    // Unset before the assertions, because a failing ASSERT leaves the test at once and would
    // carry the faults into later ones.
    unsetenv("VESKEDITOR_FAULTS");
    ASSERT_FALSE(crash.empty());
    EXPECT_EQ(crash[0], uint8_t(ReplyAction::Panic));
    EXPECT_EQ(decodeFromBytes<std::string>(crash.data() + 1, crash.size() - 1), "kaputt");
}
