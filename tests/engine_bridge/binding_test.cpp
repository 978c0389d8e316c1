// The call path against our real engine library: reply framing, handles,
// synchronous results and callbacks.

#include "engine_test_library.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "run_task.h"

#include <gtest/gtest.h>

using namespace corvane::engine;
using namespace corvane::engine::testing;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

// Runs the binding's calls against the engine library and checks both the results and what crossed
// the boundary. Calls on a handle or free function mostly return tasks, which runTask drives to
// their end; failureText turns the expected exception into a text to compare. tap() records the
// last operation, its arguments and the counts of retains, releases and frees, and can also stand
// in a reply or a dispatch failure. ScopedFaults shapes the reply of one operation while it is in
// scope. The tap is shared by the tests, so the fixture resets it before and after each one.
class EngineBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureBound();
        // Comes after binding, so the counts a test sees start from zero whatever binding
        // recorded.
        tap().reset();
    }
    void TearDown() override { tap().reset(); }
};

// Yields the text of an E, a "wrong failure" text with the type for another std::exception, or "no
// failure". Comparing the result with one string thus checks both type and message, and a mismatch
// shows what happened instead.
template<typename E, typename F>
std::string failureText(F &&call)
{
    try {
        call();
    } catch (const E &e) {
        return e.what();
    } catch (const std::exception &e) {
        return std::string("wrong failure: ") + typeid(e).name() + ": " + e.what();
    }
    return "no failure";
}

// Reply blocks given back by the binding, freed as the engine frees them.
struct Returned {
    // The message carries a bare function pointer for the release, so the record has to be static
    // and outlives a test; users clear it first. The blocks are already freed when listed here, so
    // their addresses may be compared but not read.
    static inline std::vector<const uint8_t *> blocks;
    static void release(const uint8_t *block)
    {
        blocks.push_back(block);
        std::free(const_cast<uint8_t *>(block));
    }
};

} // namespace

TEST_F(EngineBinding, StopAudioHandsOverOneNewReferenceAndDecodesTheEmptySuccess)
{
    auto handle = openBareSession();
    // Drops what opening the session recorded, so that the retain count below belongs to stopAudio
    // alone.
    tap().reset();
    runTask(handle->stopAudio());
    EXPECT_EQ(tap().lastOperation, 220);
    // The whole argument is the session pointer as eight bytes, with no length in front.
    ASSERT_EQ(tap().lastArguments.size(), 8u);
    uint64_t pointer;
    std::memcpy(&pointer, tap().lastArguments.data(), 8);
    EXPECT_EQ(pointer, handle->sessionPointer());
    EXPECT_EQ(tap().retains.load(), 1);

    // The same success, answered by the capture: exactly the byte 00.
    tap().capture = true;
    tap().reply = {0};
    EXPECT_NO_THROW(runTask(handle->stopAudio()));
}

TEST_F(EngineBinding, RetainsOncePerWriteAndReleasesOncePerHandle)
{
    auto handle = openBareSession();
    EXPECT_EQ(tap().retains.load(), 0);
    // Both tasks are created before either is run, and the count of 2 below shows that the
    // reference is taken when the call is made, not when its result is awaited.
    auto first = handle->stopAudio();
    auto second = handle->deleteRangeAndCommit(0, 0, 999); // an empty session refuses: an error reply
    EXPECT_EQ(tap().retains.load(), 2);
    runTask(std::move(first));
    EXPECT_THROW(runTask(std::move(second)), EngineError);
    // The references that went with the calls are not given back through the binding, not even for
    // the call that was refused.
    EXPECT_EQ(tap().releases.load(), 0);

    const uint64_t pointer = handle->sessionPointer();
    // Both variables share one handle object, so the first reset releases nothing and the second,
    // which drops the last holder, releases once.
    auto copy = handle; // another holder of the same handle object
    handle.reset();
    EXPECT_EQ(tap().releases.load(), 0);
    copy.reset();
    EXPECT_EQ(tap().releases.load(), 1);

    // The engine let the session go: the pointer names nothing now.
    auto stale = VeskEditorHandleImpl::adopt(HandleResult{pointer, 0});
    const std::string text = failureText<EngineError>([&] { runTask(stale->stopAudio()); });
    EXPECT_NE(text.find("unknown session"), std::string::npos) << text;
}

TEST_F(EngineBinding, ReplyFraming)
{
    struct Case {
        const char *faults;
        std::function<std::string()> run;
        std::string expected;
    };
    // The two calls differ in their error handling: takeLastPanic has no error decoder, so an
    // error reply is a bridge failure, while storageVolumeUsage turns the same bytes into an
    // EngineError.
    auto noDecoder = [] { return failureText<EngineBridgeFailure>([] { runTask(takeLastPanic()); }); };
    auto withDecoder = [] { return failureText<EngineError>([] { runTask(storageVolumeUsage("/")); }); };
    auto panic = [] { return failureText<EnginePanic>([] { runTask(takeLastPanic()); }); };
    // A reply fault gives raw bytes in hex, a pair fault an action and a text. In 01 03000000
    // 616263 the action is 1 (error), the length is 3 in little-endian order and the text is abc.
    // Action 2 reads as a closed stream, 3 as a panic, and 4 and 9 are unknown.
    const std::vector<Case> cases = {
        {"248=reply:04", noDecoder, "Unsupported message (action=4)"},
        {"248=pair:9:x", noDecoder, "Unsupported message (action=9)"},
        {"248=reply:01 03000000 616263", noDecoder,
            "Received an error reply, but the operation has no error decoder: [1, 3, 0, 0, 0, 97, 98, 99]"},
        {"248=pair:1:abc", noDecoder, "Received an error reply, but the operation has no error decoder: [1, abc]"},
        {"248=reply:02", noDecoder, "Stream closed"},
        {"246=reply:01 03000000 616263", withDecoder, "EngineError(abc)"},
        {"248=reply:03 04000000 626f6f6d", panic, "EnginePanic(boom)"},
        {"248=pair:3:boom", panic, "EnginePanic(boom)"},
    };
    for (const auto &c : cases) {
        ScopedFaults faults(c.faults);
        const std::string text = c.run();
        // Compares just the start, so a message may go on after the expected part.
        EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.faults << " gave " << text;
    }
    // A success with bytes after the result decodes normally.
    ScopedFaults faults("248=reply:00 01 02000000 6f6b ffffff");
    // Read in order: 00 is success, 01 says a value is present, 02000000 is its length and 6f6b is
    // "ok". The three ff bytes are left over and ignored.
    EXPECT_EQ(runTask(takeLastPanic()), std::optional<std::string>("ok"));
}

TEST_F(EngineBinding, MalformedRepliesFailOneCallAndTheNextWorks)
{
    auto handle = openBareSession();
    struct Case {
        const char *faults;
        bool session;
        WireError::Kind kind;
    };
    // The first case announces 5 bytes but holds 2, and the second announces far more than
    // follows. In the third, c3 opens a two-byte UTF-8 sequence that 28 cannot continue, hence
    // Format instead of Range.
    const std::vector<Case> cases = {
        {"248=reply:00 01 05000000 6162", false, WireError::Kind::Range},
        {"248=reply:00 01 ffffffff", false, WireError::Kind::Range},
        {"248=reply:00 01 02000000 c328", false, WireError::Kind::Format},
        {"248=reply:", false, WireError::Kind::Range},
        // History entry with kind index 99.
        {"74=reply:00 01000000 63000000 00 00 00 0000000000000000 00000000", true, WireError::Kind::Range},
    };
    for (const auto &c : cases) {
        ScopedFaults faults(c.faults);
        try {
            if (c.session)
                runTask(handle->getHistoryJournal());
            else
                runTask(takeLastPanic());
            ADD_FAILURE() << c.faults << " decoded";
        } catch (const WireError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.faults << ": " << e.what();
        } catch (const EngineBridgeFailure &e) {
            // An empty reply has no action byte at all.
            EXPECT_STREQ(c.faults, "248=reply:") << e.what();
        }
    }
    // The faults are out of scope here, so the same operation has to work again, and the session
    // must have survived the failed journal call.
    EXPECT_EQ(runTask(takeLastPanic()), std::nullopt);
    EXPECT_NO_THROW(runTask(handle->stopAudio()));
}

TEST_F(EngineBinding, CrashInsideAnOperationBecomesAPanicKeptForTheCrashPoll)
{
    // The hook goes in before the crash, so that the panic is kept for takeLastPanic as well as
    // thrown to the caller.
    runTask(installPanicHook());
    {
        ScopedFaults faults("241=throw:device exploded");
        const std::string text = failureText<EnginePanic>([] { runTask(setAudioOutputDevice("Speakers")); });
        EXPECT_EQ(text, "EnginePanic(device exploded)");
    }
    EXPECT_EQ(runTask(takeLastPanic()), std::optional<std::string>("device exploded"));
    // Reading the kept panic also clears it, so the second poll finds nothing.
    EXPECT_EQ(runTask(takeLastPanic()), std::nullopt);
}

TEST_F(EngineBinding, SynchronousResultIsFreedAlsoWhenDecodingFails)
{
    {
        // The reply claims success and a present value, but the single byte 05 does not decode as
        // one.
        ScopedFaults faults("12=reply:00 01 05");
        EXPECT_THROW(VeskEditorHandle::audioJobProgress("job-1"), WireError);
    }
    EXPECT_EQ(tap().syncFrees.load(), 1);
    EXPECT_EQ(VeskEditorHandle::audioJobProgress("job-1"), std::nullopt);
    EXPECT_EQ(tap().syncFrees.load(), 2);

    auto handle = openBareSession();
    EXPECT_EQ(handle->getBreathScanGeneration(), 0u);
    EXPECT_NO_THROW(handle->cancelBreathScan(uint64_t(0)));
    EXPECT_EQ(handle->getBreathScanProgress(), 0.0);
    {
        ScopedFaults faults("63=reply:03 03000000 626164");
        EXPECT_EQ(failureText<EnginePanic>([&] { handle->getBreathScanProgress(); }), "EnginePanic(bad)");
    }
    // Two job queries, three session calls and the panicking progress call make 6: the result is
    // freed once per call, however the call ends.
    EXPECT_EQ(tap().syncFrees.load(), 6);
}

TEST_F(EngineBinding, SynchronousDispatchFailureBecomesAPanicUnlessItIsTheBinding)
{
    tap().syncDispatchFailure = std::make_exception_ptr(std::runtime_error("dispatch broke"));
    const std::string text = failureText<EnginePanic>([] { VeskEditorHandle::cancelAudioJob("j"); });
    // The stack frames after "#0 " vary, so the check stops there.
    EXPECT_EQ(text.rfind("EnginePanic(EXECUTE_SYNC_ABORT dispatch broke #0 ", 0), 0u) << text;

    // A failure of the binding itself passes through unchanged instead of being wrapped as a
    // panic.
    tap().syncDispatchFailure = std::make_exception_ptr(EngineBridgeFailure("symbol gone"));
    EXPECT_EQ(failureText<EngineBridgeFailure>([] { VeskEditorHandle::cancelAudioJob("j"); }), "symbol gone");
}

TEST_F(EngineBinding, MalformedCallbackRequestsAreRefused)
{
    EnginePorts &ports = EngineLibrary::instance().api().ports();
    PostedMessage shortInvoke;
    shortInvoke.kind = CorvaneMessageIntegers;
    // The first integer selects the kind of message. 1 is accepted as a kind but the rest is too
    // short, which is a state error; 7 further down is no known kind, which is a bridge failure.
    shortInvoke.integers = {1, 5};
    EXPECT_EQ(failureText<EngineStateError>([&] { ports.handleCallbackMessage(shortInvoke); }), "Pattern matching error");

    PostedMessage other;
    other.kind = CorvaneMessageIntegers;
    other.integers = {7, 1};
    EXPECT_EQ(failureText<EngineBridgeFailure>([&] { ports.handleCallbackMessage(other); }), "Unsupported message: [7, 1]");
}

TEST_F(EngineBinding, StorageVolumeUsageAnswersTheVolumeOfAPath)
{
    const auto usage = runTask(storageVolumeUsage("/"));
    EXPECT_GT(usage.totalBytes, 0u);
    EXPECT_LE(usage.freeBytes, usage.totalBytes);
    // A folder not made yet is answered for the volume that would hold it.
    const auto unborn = runTask(storageVolumeUsage("/tmp/corvane-not-made-yet/attachments"));
    // Compares the total size, since the free space can change between the two calls.
    EXPECT_EQ(unborn.totalBytes, runTask(storageVolumeUsage("/tmp")).totalBytes);
    EXPECT_EQ(failureText<EngineError>([&] { runTask(storageVolumeUsage("")); }),
        "EngineError(storageVolumeUsage needs a path)");
}

TEST_F(EngineBinding, OperationsWithoutBehaviourNameThemselves)
{
    auto handle = openBareSession();
    // Without an error decoder the same reply is a raw-bytes failure.
    ScopedFaults faults("73=reply:01 28000000 6765744578706f727450726f6772657373206973206e6f7420696d706c656d656e74656420796574");
    // The faulted reply is a well-formed error: action 01 and a length of 0x28, which is 40 bytes
    // of text. It still ends as a bridge failure because getExportProgress has no decoder for it.
    const std::string text = failureText<EngineBridgeFailure>([&] { runTask(handle->getExportProgress()); });
    EXPECT_NE(text.find("no error decoder"), std::string::npos) << text;
}

TEST_F(EngineBinding, CallbackAnswersValueOrFailureWithStack)
{
    auto handle = openBareSession();
    // Taken after the session is open, as the baseline that the count must return to once the
    // token sources are dropped.
    const size_t before = EngineLibrary::instance().api().ports().callbackCount();
    int calls = 0;
    // No token is given, so the engine asks the callback once. An answer of nullopt is accepted
    // and is not a failure.
    runTask(handle->setTtsConfig("https://api.example", std::nullopt,
        [&]() -> QCoro::Task<std::optional<std::string>> {
            ++calls;
            co_return std::nullopt;
        }));
    EXPECT_EQ(calls, 1);

    // With a token the engine does not ask.
    runTask(handle->setTtsConfig("https://api.example", std::string("tok"),
        [&]() -> QCoro::Task<std::optional<std::string>> {
            ++calls;
            co_return std::string("unused");
        }));
    EXPECT_EQ(calls, 1);

    const std::string text = failureText<EngineError>([&] {
        runTask(handle->setTtsConfig("https://api.example", std::nullopt,
            []() -> QCoro::Task<std::optional<std::string>> {
                throw std::runtime_error("no credentials");
                // Not reached, but the co_return is what makes the lambda a coroutine. Without it
                // the throw would happen while the callback is being called, not inside the task
                // it returns.
                co_return std::nullopt;
            }));
    });
    EXPECT_EQ(text.rfind("EngineError(token source failed: no credentials\n\n#0 ", 0), 0u) << text;

    // Replaced and dropped sources come back through the callback port.
    handle.reset();
    // Dropped sources are reported back some time after the handle is gone, so the count is waited
    // for instead of read once.
    EXPECT_TRUE(waitUntil([&] { return EngineLibrary::instance().api().ports().callbackCount() == before; }));
}

TEST_F(EngineBinding, ArgumentBufferIsHandedOverOnce)
{
    EngineArgumentBuffer buffer(EngineLibrary::instance().api().entryPoints());
    wireWrite(buffer.writer(), std::string(20, 'x')); // grows past the first 8 bytes
    int32_t handedLength = 0;
    buffer.handOver([&](uint8_t *data, int32_t capacity, int32_t length) {
        EXPECT_LE(length, capacity);
        handedLength = length;
        std::free(data); // stands in for the engine, which owns it now
    });
    // The string is written as a four-byte length and 20 characters, which gives 24.
    EXPECT_EQ(handedLength, 24);
    // After the first handover the memory belongs to the receiver, so both a second handover and
    // further writing are refused.
    EXPECT_THROW(buffer.handOver([](uint8_t *, int32_t, int32_t) {}), EngineStateError);
    EXPECT_THROW(buffer.writer(), EngineStateError);
}

// A reply block the engine hands over is read where it lies and given back
// exactly once: after its reply was read, and when it reaches a port that is
// closed already.
TEST_F(EngineBinding, HandedOverReplyBlockIsKeptAndGivenBackOnce)
{
    Returned::blocks.clear();
    auto handOver = [](int64_t port) {
        // Allocated with malloc because Returned::release gives it back with free.
        auto *block = static_cast<uint8_t *>(std::malloc(3));
        block[0] = 0;
        block[1] = 7;
        block[2] = 9;
        CorvaneEngineMessage message{CorvaneMessageBytes, 3, block, nullptr, 0, &Returned::release};
        // Posting has to report success for an open and for a closed port alike; in both cases the
        // receiving side gives the block back.
        EXPECT_TRUE(EnginePorts::postMessage(port, &message));
        return block;
    };
    EnginePorts &ports = EngineLibrary::instance().api().ports();

    auto [port, pending] = ports.openReplyPort();
    const uint8_t *block = handOver(port);
    // An ASSERT, because the lines below dereference the message.
    ASSERT_TRUE(waitUntil([&] { return pending->message.has_value(); }));
    EXPECT_EQ(pending->message->bytes.data(), block); // not copied
    EXPECT_EQ(std::vector<uint8_t>(pending->message->bytes.begin(), pending->message->bytes.end()),
              (std::vector<uint8_t>{0, 7, 9}));
    EXPECT_TRUE(Returned::blocks.empty());
    // Destroying the message is what gives the block back; until then the list stays empty.
    pending->message.reset();
    EXPECT_EQ(Returned::blocks, std::vector<const uint8_t *>{block});

    Returned::blocks.clear();
    const uint8_t *late = handOver(port); // the port closed with its one message
    EXPECT_TRUE(waitUntil([&] { return !Returned::blocks.empty(); }));
    EXPECT_EQ(Returned::blocks, std::vector<const uint8_t *>{late});
}

TEST(EngineCallbackAnswer, GoldenBytes)
{
    VectorWriter none;
    writeCallbackValue(none, std::nullopt);
    // The first byte tells a value (0) from a failure (1). A value goes on with its presence flag,
    // so nullopt is 0, 0 and "t" is 0, 1, then length 1 in four bytes and the letter; a failure
    // goes straight on to its text.
    EXPECT_EQ(none.bytes(), (std::vector<uint8_t>{0, 0}));
    VectorWriter token;
    writeCallbackValue(token, std::string("t"));
    EXPECT_EQ(token.bytes(), (std::vector<uint8_t>{0, 1, 1, 0, 0, 0, 't'}));
    VectorWriter failure;
    writeCallbackFailure(failure, "x\n\ny");
    EXPECT_EQ(failure.bytes(), (std::vector<uint8_t>{1, 4, 0, 0, 0, 'x', '\n', '\n', 'y'}));
}

TEST_F(EngineBinding, ErrorsHaveTheirTextForms)
{
    EXPECT_STREQ(EngineError("m").what(), "EngineError(m)");
    // message() gives the bare text, while what() and toString() wrap it in the type's name.
    EXPECT_EQ(EnginePanic("p").message(), "p");
    EXPECT_EQ(EnginePanic("p").toString(), "EnginePanic(p)");
}
