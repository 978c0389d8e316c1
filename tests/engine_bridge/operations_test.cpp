// The operation table on the binding side: its shape, and for every
// operation the exact argument bytes of a sample call and the decoding of a
// sample result. The cases are generated from the table.

#include "engine_test_library.h"
#include "wire_samples.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <set>

using namespace corvane::engine;
using namespace corvane::engine::testing;

// Pins the table to literal numbers, so adding, removing or renumbering an operation has to be
// repeated here. The sets catch duplicates: a repeated id or name would leave fewer than 184
// members. Ids may have gaps, since 184 operations are spread over 1 to 248.
TEST(EngineOperationTable, HoldsTheWholeTable)
{
    EXPECT_EQ(kOperationCount, 184u);
    int withError = 0;
    std::set<int32_t> ids;
    std::set<std::string_view> names;
    std::set<int32_t> sync;
    for (const auto &op : kOperations) {
        withError += op.hasErrorDecoder;
        EXPECT_GE(op.id, 1) << op.name;
        EXPECT_LE(op.id, 248) << op.name;
        ids.insert(op.id);
        names.insert(op.name);
        if (op.mode == OpMode::Sync) {
            sync.insert(op.id);
            EXPECT_FALSE(op.hasErrorDecoder) << op.name;
        }
        // Compares addresses, so the lookup must return the table's own row and not an equal copy
        // or another row with the same id.
        EXPECT_EQ(findOperation(op.id), &op);
    }
    EXPECT_EQ(withError, 127);
    EXPECT_EQ(int(kOperationCount) - withError, 57);
    EXPECT_EQ(ids.size(), 184u);
    EXPECT_EQ(names.size(), 184u);
    EXPECT_EQ(sync, (std::set<int32_t>{12, 22, 23, 24, 25, 27, 51, 62, 63, 170, 171}));
    EXPECT_EQ(findOperation(219)->form, OpForm::ApiOnly);
    EXPECT_EQ(findOperation(118)->wireArgumentCount, 9);
    EXPECT_EQ(findOperation(129)->wireArgumentCount, 13);
}

namespace {

class EngineOperations : public ::testing::Test {
protected:
    // Binding comes first because the dispatchers reach the tap only through the tapped library.
    // Capture is switched on after reset, which would clear it; the reset in TearDown lets later
    // tests reach the engine again.
    void SetUp() override
    {
        ensureBound();
        tap().reset();
        tap().capture = true;
    }
    void TearDown() override { tap().reset(); }
};

// Builds a reply as a status byte of 0 followed by the encoded value. For uint64_t(5) that is nine
// bytes: the 0, then eight for the number.
template<typename R>
std::vector<uint8_t> successReply(const R &result)
{
    VectorWriter w;
    w.putRaw<uint8_t>(0);
    wireWrite(w, result);
    return w.bytes();
}

// Results that carry a session arrive wrapped in a handle, so they cannot be compared with the raw
// sample directly; the pointer is read back from the handle instead. Other results are compared
// whole.
template<typename R>
void expectDecoded(const BindingResult<R> &got, const R &expected, std::string_view name)
{
    if constexpr (std::is_same_v<R, HandleResult>) {
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(got->sessionPointer(), expected.pointer) << name;
        EXPECT_EQ(got->sizeHint(), expected.sizeHint) << name;
    } else if constexpr (std::is_same_v<R, ImportRecordingResult>) {
        ASSERT_TRUE(std::get<0>(got)) << name;
        EXPECT_EQ(std::get<0>(got)->sessionPointer(), std::get<0>(expected).pointer) << name;
        EXPECT_TRUE(std::get<1>(got) == std::get<1>(expected)) << name;
    } else {
        EXPECT_TRUE(got == expected) << name;
    }
}

template<typename R, typename Invoke>
void checkResult(Invoke invoke, const R &expected, std::string_view name)
{
    // A Unit result has no value to compare, so the call only has to finish without throwing.
    if constexpr (std::is_same_v<R, Unit>) {
        invoke();
    } else {
        expectDecoded<R>(invoke(), expected, name);
    }
}

// Gives callback parameters something to encode. It completes at once without a token.
QCoro::Task<std::optional<std::string>> noToken()
{
    co_return std::nullopt;
}

// run is a plain function pointer, so the generated lambdas cannot capture; they work from the
// handle, the tap and the constants of their table row.
struct OperationCase {
    int32_t id;
    std::string_view name;
    void (*run)(const VeskEditorHandlePtr &handle);
};

// Locals for the caller's arguments.
#define CORVANE_T_DECL_H(T, n, v)
// Only the caller's own arguments become locals. The call and the expected bytes both use them
// later, so each value is drawn from the counter once.
#define CORVANE_T_DECL_A(T, n, v) const auto n = sample<T>(counter);
#define CORVANE_T_DECL_C(T, n, v)
#define CORVANE_T_DECL_X(T, n, v)
#define CORVANE_T_DECL_CB(T, n, v) EngineCallback n = &noToken;
#define CORVANE_T_DECL_END(T, n, v)
// The two walkers take turns because the preprocessor does not expand a macro again inside its own
// expansion.
#define CORVANE_T_DECL_WALK_A(k, T, n, v) CORVANE_T_DECL_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_T_DECL_WALK_B)
#define CORVANE_T_DECL_WALK_B(k, T, n, v) CORVANE_T_DECL_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_T_DECL_WALK_A)

// The handle-level call: the caller's arguments only.
#define CORVANE_T_FWD_H(T, n, v)
// Each argument brings its own leading comma, and CORVANE_T_FWD removes the empty piece before the
// first: ", a, b" becomes "a, b", and no arguments leave nothing.
#define CORVANE_T_FWD_A(T, n, v) , n
#define CORVANE_T_FWD_C(T, n, v)
#define CORVANE_T_FWD_X(T, n, v)
#define CORVANE_T_FWD_CB(T, n, v) , n
#define CORVANE_T_FWD_END(T, n, v)
#define CORVANE_T_FWD_WALK_A(k, T, n, v) CORVANE_T_FWD_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_T_FWD_WALK_B)
#define CORVANE_T_FWD_WALK_B(k, T, n, v) CORVANE_T_FWD_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_T_FWD_WALK_A)
#define CORVANE_T_FWD(ARGS) CORVANE_DROP_FIRST(CORVANE_WALK(CORVANE_T_FWD_WALK_A, ARGS))

// The bytes the engine must receive, in wire order.
#define CORVANE_T_EXP_H(T, n, v) wireWrite(expect, handle->sessionPointer());
#define CORVANE_T_EXP_A(T, n, v) wireWrite(expect, n);
// The conversion to T fixes the width on the wire: 2000 as a 32-bit type takes four bytes,
// whatever the literal's type.
#define CORVANE_T_EXP_C(T, n, v) wireWrite(expect, T(v));
#define CORVANE_T_EXP_X(T, n, v) wireWrite(expect, Absent{});
// The reference exists only once the call has encoded the callback, so the expected bytes must be
// built after the call.
#define CORVANE_T_EXP_CB(T, n, v) wireWrite(expect, tap().lastObjectReference);
#define CORVANE_T_EXP_END(T, n, v)
#define CORVANE_T_EXP_WALK_A(k, T, n, v) CORVANE_T_EXP_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_T_EXP_WALK_B)
#define CORVANE_T_EXP_WALK_B(k, T, n, v) CORVANE_T_EXP_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_T_EXP_WALK_A)

#define CORVANE_T_CALL_Instance(name_, ...) handle->name_(__VA_ARGS__)
#define CORVANE_T_CALL_Static(name_, ...) VeskEditorHandle::name_(__VA_ARGS__)
#define CORVANE_T_CALL_TopLevel(name_, ...) ::corvane::engine::name_(__VA_ARGS__)
// The api method takes the session as its first argument, and __VA_OPT__ adds the comma only when
// others follow.
#define CORVANE_T_CALL_ApiOnly(name_, ...) EngineLibrary::instance().api().name_(*handle __VA_OPT__(, ) __VA_ARGS__)
#define CORVANE_T_INVOKE_Async(...) corvane::testing::runTask(__VA_ARGS__)
#define CORVANE_T_INVOKE_Sync(...) (__VA_ARGS__)

// The order matters: arguments and the expected result are sampled, the reply is set, the call
// runs, and then the wire bytes are written from the same locals and compared. Each operation
// starts its counter at its id times 1000, so operation 12 starts at 12000 and its samples differ
// from its neighbours'. The last check makes sure the written length fits the capacity reported
// with the buffer.
#define CORVANE_T_CASE(area_, id_, name_, form_, mode_, err_, R_, ARGS_)                                          \
    OperationCase{id_, #name_, [](const VeskEditorHandlePtr &handle) {                                            \
        (void)handle;                                                                                             \
        SampleCounter counter{uint64_t(id_) * 1000};                                                                    \
        CORVANE_WALK(CORVANE_T_DECL_WALK_A, ARGS_)                                                                \
        const R_ expected = sample<R_>(counter);                                                                     \
        tap().reply = successReply(expected);                                                                     \
        checkResult<R_>(                                                                                          \
            [&]() { return CORVANE_T_INVOKE_##mode_(CORVANE_T_CALL_##form_(name_, CORVANE_T_FWD(ARGS_))); },      \
            expected, #name_);                                                                                    \
        VectorWriter expect;                                                                                      \
        CORVANE_WALK(CORVANE_T_EXP_WALK_A, ARGS_)                                                                 \
        EXPECT_EQ(tap().lastOperation, id_) << #name_;                                                            \
        EXPECT_EQ(tap().lastArguments, expect.bytes()) << #name_;                                                 \
        EXPECT_LE(int32_t(tap().lastArguments.size()), tap().lastCapacity) << #name_;                             \
    }},

const std::vector<OperationCase> &operationCases()
{
    static const std::vector<OperationCase> cases = {CORVANE_ENGINE_OPERATIONS(CORVANE_T_CASE)};
    return cases;
}

} // namespace

TEST_F(EngineOperations, EveryOperationWritesItsArgumentsAndDecodesItsResult)
{
    // No session lies behind this pointer; capture keeps the dispatches from the engine. Its eight
    // bytes all differ, so a lost or swapped byte shows.
    auto handle = VeskEditorHandleImpl::adopt(HandleResult{0x1122334455667788ULL, 9});
    ASSERT_EQ(operationCases().size(), kOperationCount);
    for (const auto &c : operationCases()) {
        SCOPED_TRACE(std::string(c.name));
        c.run(handle);
    }
}

// The generated cases take their expected constants from the table itself, so a wrong constant
// there would be expected too. These calls compare with literal bytes instead.
TEST_F(EngineOperations, ConstantsAndPlaceholdersAsTheEngineDeclaresThem)
{
    auto handle = VeskEditorHandleImpl::adopt(HandleResult{0x0102030405060708ULL, 1});
    // Returns the last n argument bytes; n must not exceed the number recorded.
    auto tail = [](size_t n) {
        const auto &a = tap().lastArguments;
        return std::vector<uint8_t>(a.end() - std::ptrdiff_t(n), a.end());
    };

    tap().reply = successReply(true);
    corvane::testing::runTask(handle->quiesceDetectors());
    // Eight bytes of session pointer and four of constant.
    EXPECT_EQ(tap().lastArguments.size(), 12u);
    EXPECT_EQ(tail(4), (std::vector<uint8_t>{0xD0, 0x07, 0, 0})); // 2000 as u32

    tap().reply = successReply(RecalibrationOutcome{});
    corvane::testing::runTask(handle->recalibrateTargetWord(3, 1.0, 2.0));
    // Session pointer, word index, two doubles and one byte for the absent placeholder: 33 bytes.
    EXPECT_EQ(tap().lastArguments.size(), 8u + 8 + 8 + 8 + 1);
    EXPECT_EQ(tail(1), (std::vector<uint8_t>{0}));

    tap().reply = {0};
    corvane::testing::runTask(handle->setTtsConfig("u", std::nullopt, &noToken));
    // ... token absent, the callback's reference, flag present and true, last optional absent.
    std::vector<uint8_t> expected{0};
    const int64_t reference = tap().lastObjectReference;
    const auto *r = reinterpret_cast<const uint8_t *>(&reference);
    expected.insert(expected.end(), r, r + 8);
    expected.insert(expected.end(), {1, 1, 0});
    // Twelve bytes are one for the absent token, eight for the reference and three for the flags;
    // the leading string is left out.
    EXPECT_EQ(tail(12), expected);

    tap().reply = successReply(uint64_t(5));
    EXPECT_EQ(corvane::testing::runTask(handle->commit(std::nullopt)), 5u);
    // Session pointer plus a single 0 byte, as an absent optional writes no value.
    EXPECT_EQ(tap().lastArguments.size(), 9u);
}
