/*
 * Turns an operation id and a block of argument bytes into a finished reply. A table built from
 * the operation list maps an id to its instance of invoke, which decodes the arguments, gives the
 * session reference to the Call, runs the handler and encodes the result behind a success byte.
 * runOperation finds the entry, applies test faults and turns exceptions into error or panic
 * replies. acceptOperation is a separate, earlier step that decodes the same bytes on its own and
 * creates no Call.
 */
#include "engine/dispatcher.h"

#include "engine/handlers.h"

#include <array>
#include <type_traits>

namespace corvane::engine {

namespace {

using RunFn = void (*)(Call &, WireReader &, ReplyWriter &, const Fault *);

// Compiles to nothing for operations whose arguments have no handle. For the others the Call owns
// the reference from here on and releases it in its destructor.
template<typename Args>
void adoptHandle(Call &call, const Args &args)
{
    if constexpr (requires { args.handle; })
        call.adoptSession(args.handle.pointer);
}

// A new empty session as the result of an operation that creates sessions.
template<typename Result>
Result bareSessionResult(std::string_view operation)
{
    if constexpr (std::is_same_v<Result, HandleResult>) {
        Session *s = Session::create();
        return HandleResult{s->pointer(), s->sizeHint()};
    } else if constexpr (std::is_same_v<Result, ImportRecordingResult>) {
        Session *s = Session::create();
        return ImportRecordingResult{HandleResult{s->pointer(), s->sizeHint()}, {}};
    } else {
        // Reached when a session fault names an operation with another result type; the caller
        // gets an error reply, not a panic.
        throw EngineFailure(std::string(operation) + " does not create sessions");
    }
}

template<typename Op, auto Handler>
void invoke(Call &call, WireReader &reader, ReplyWriter &writer, const Fault *fault)
{
    typename Op::Args args{};
    try {
        wireRead(reader, args);
    } catch (...) {
        // Decoding can fail after the handle was already read. Adopting it here still lets the
        // Call release the caller's reference.
        adoptHandle(call, args);
        throw;
    }
    adoptHandle(call, args);
    // Thrown only after the handle is adopted, so the reference still goes back. A plain
    // runtime_error is not an EngineFailure, so it ends as a panic reply.
    if (fault && fault->kind == Fault::Kind::Throw)
        throw std::runtime_error(fault->text);
    // Chosen at compile time when a writeResult overload takes these arguments. If it throws
    // half-way, the partly filled writer is dropped, because failure replies are built in a writer
    // of their own.
    if constexpr (requires(WireWriter &w) { handlers::writeResult(call, args, w); }) {
        if (!fault || fault->kind != Fault::Kind::Session) {
            writer.putRaw<uint8_t>(uint8_t(ReplyAction::Success));
            handlers::writeResult(call, args, writer);
            return;
        }
    }
    // Job faults change nothing here; a handler sees them through call.fault().
    typename Op::Result result = fault && fault->kind == Fault::Kind::Session
        ? bareSessionResult<typename Op::Result>(Op::name)
        : Handler(call, args);
    writer.putRaw<uint8_t>(uint8_t(ReplyAction::Success));
    wireWrite(writer, result);
}

struct Entry {
    const OperationInfo *info = nullptr;
    RunFn run = nullptr;
};

// Ids index the table directly, so it has 256 slots; slots without an operation keep a null run.
constexpr int32_t kMaxOperationId = 255;

std::array<Entry, kMaxOperationId + 1> buildTable()
{
    std::array<Entry, kMaxOperationId + 1> table{};
#define CORVANE_DISPATCH_ENTRY(area_, id_, name_, form_, mode_, err_, R_, ARGS_)                                  \
    static_assert(id_ > 0 && id_ <= kMaxOperationId);                                                             \
    table[id_] = Entry{findOperation(id_), &invoke<ops::name_, &handlers::name_>};
    CORVANE_ENGINE_OPERATIONS(CORVANE_DISPATCH_ENTRY)
#undef CORVANE_DISPATCH_ENTRY
    return table;
}

const std::array<Entry, kMaxOperationId + 1> &table()
{
    // Built on first use. Initialisation of a local static is thread-safe, so workers and the
    // caller's thread may arrive here together.
    static const auto t = buildTable();
    return t;
}

ReplyBytes failureReply(ReplyAction action, const std::string &text)
{
    ReplyWriter w;
    w.putRaw<uint8_t>(uint8_t(action));
    wireWrite(w, text);
    return std::move(w).takeBytes();
}

} // namespace

void acceptOperation(int32_t id, const uint8_t *data, size_t size)
{
    if (id != ops::exportNormalized::id)
        return;
    try {
        WireReader reader(data, size);
        ops::exportNormalized::Args args{};
        wireRead(reader, args);
        // The call's reference keeps the session alive until its job ends.
        if (Session *session = Session::lookup(args.handle.pointer))
            handlers::acceptExport(*session);
    } catch (...) {
        // The job itself reports the bad arguments.
    }
}

bool isKnownOperation(int32_t id)
{
    // The range test must come before the lookup: -1 and 256 stop there, while 0 is in range but
    // has no run function.
    return id >= 0 && id <= kMaxOperationId && table()[size_t(id)].run;
}

Reply runOperation(int32_t id, const uint8_t *data, size_t size, const std::optional<Fault> &fault)
{
    Reply reply;
    if (!isKnownOperation(id)) {
        reply.bytes = failureReply(ReplyAction::Error, "unknown operation " + std::to_string(id));
        return reply;
    }
    const Entry &entry = table()[size_t(id)];
    const Fault *activeFault = fault ? &*fault : nullptr;
    // Lives outside the try block, so the session reference is held until the reply is complete,
    // also when the operation fails.
    Call call(entry.info->name, activeFault);
    WireReader reader(data, size);
    ReplyWriter writer;
    try {
        if (activeFault && (activeFault->kind == Fault::Kind::Reply || activeFault->kind == Fault::Kind::Pair)) {
            // Still take over the handle so its reference goes back.
            try {
                // The real handler runs with its side effects; only its reply or exception is
                // thrown away in favour of the fault's bytes or pair.
                entry.run(call, reader, writer, nullptr);
            } catch (...) {
            }
            reply.bytes = ReplyBytes::copyOf(activeFault->bytes.data(), activeFault->bytes.size());
            reply.isPair = activeFault->kind == Fault::Kind::Pair;
            reply.pairAction = activeFault->action;
            reply.pairText = activeFault->text;
            return reply;
        }
        entry.run(call, reader, writer, activeFault);
        reply.bytes = std::move(writer).takeBytes();
    } catch (const EngineFailure &e) {
        // This handler must stay ahead of the std::exception one: EngineFailure derives from it
        // and would otherwise be recorded and answered as a panic.
        reply.bytes = failureReply(ReplyAction::Error, e.what());
    } catch (const WireError &e) {
        reply.bytes = failureReply(ReplyAction::Error, "invalid arguments for " + std::string(entry.info->name) + ": " + e.what());
    } catch (const std::exception &e) {
        Runtime::instance().recordPanic(e.what());
        reply.bytes = failureReply(ReplyAction::Panic, e.what());
    } catch (...) {
        const std::string text = std::string(entry.info->name) + " failed with an unknown exception";
        Runtime::instance().recordPanic(text);
        reply.bytes = failureReply(ReplyAction::Panic, text);
    }
    return reply;
}

} // namespace corvane::engine
