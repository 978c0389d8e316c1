#pragma once

// One handler per operation of the table, declared from the table itself:
//   ops::<name>::Result handlers::<name>(Call &, const ops::<name>::Args &)
// Each area file (ops_<area>.cpp) defines the handlers of its area; an
// operation without behaviour yet is defined with
// CORVANE_ENGINE_NOT_IMPLEMENTED(<name>), which answers an error naming it.

#include "engine/call.h"
#include "engine_abi/operations.h"

namespace corvane::engine::handlers {

#define CORVANE_HANDLER_DECL(area_, id_, name_, form_, mode_, err_, R_, ARGS_)                                    \
    ops::name_::Result name_(Call &call, const ops::name_::Args &args);
CORVANE_ENGINE_OPERATIONS(CORVANE_HANDLER_DECL)
#undef CORVANE_HANDLER_DECL

// Operations with large results write them straight into the reply, in the
// wire form of their result; the dispatcher prefers these to the handlers
// above.
void writeResult(Call &call, const ops::getSpeakerGroups::Args &args, WireWriter &w);
void writeResult(Call &call, const ops::getOriginalSpeakerGroups::Args &args, WireWriter &w);

// An export accepted for `session` (before a worker runs it).
void acceptExport(Session &session);

} // namespace corvane::engine::handlers

#define CORVANE_ENGINE_NOT_IMPLEMENTED(name_)                                                                     \
    ::corvane::engine::ops::name_::Result corvane::engine::handlers::name_(                                      \
        ::corvane::engine::Call &, const ::corvane::engine::ops::name_::Args &)                                   \
    {                                                                                                             \
        throw ::corvane::engine::NotImplemented(#name_);                                                          \
    }
