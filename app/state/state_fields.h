#pragma once

#include <optional>

// A state record's fields as one table, from which its members, its change
// set and its copyWith are written, so that a field added to the table is
// everywhere at once. A table is a macro taking six kinds of field:
//
//   V(type, name, initial)  a value; kept unless given
//   N(type, name, flag)     optional; kept unless given; the clear flag
//                           (a bool of the change set) empties it and wins
//                           over a given value
//   K(type, name)           optional without clear flag: once set, never
//                           absent again
//   F(type, name)           optional, given as optional-of-optional, so that
//                           a change can empty it
//   X(type, name, initial)  not in the change set: copyWith keeps it, or sets
//                           it from an argument of its own
//   E(type, name)           optional that a copy does not keep unless given
//
//     #define CORVANE_TRASH_STATE_FIELDS(V, N, K, F, X, E)
//         V(QList<Recording>, recordings, {}) V(bool, isEmptying, false)
//     struct TrashState {
//         CORVANE_STATE_MEMBERS(CORVANE_TRASH_STATE_FIELDS)
//         struct Changes {
//             CORVANE_STATE_CHANGES(CORVANE_TRASH_STATE_FIELDS)
//         };
//         TrashState copyWith(const Changes &changes) const;
//     };
//     TrashState TrashState::copyWith(const Changes &changes) const
//     {
//         TrashState next = *this;
//         CORVANE_STATE_APPLY(CORVANE_TRASH_STATE_FIELDS)
//         return next;
//     }
//
// The change set has one member per field in table order, then the clear
// flags in table order, so designated initialisers follow the table. A type
// with a comma in it needs an alias first (a macro argument ends at a comma).

#define CORVANE_FIELD_NONE(...)

#define CORVANE_FIELD_MEMBER_V(T, n, init) T n = init;
#define CORVANE_FIELD_MEMBER_N(T, n, flag) std::optional<T> n;
#define CORVANE_FIELD_MEMBER_K(T, n) std::optional<T> n;
#define CORVANE_FIELD_MEMBER_F(T, n) std::optional<T> n;
#define CORVANE_FIELD_MEMBER_X(T, n, init) T n = init;
#define CORVANE_FIELD_MEMBER_E(T, n) std::optional<T> n;
#define CORVANE_STATE_MEMBERS(FIELDS)                                                                             \
    FIELDS(CORVANE_FIELD_MEMBER_V, CORVANE_FIELD_MEMBER_N, CORVANE_FIELD_MEMBER_K, CORVANE_FIELD_MEMBER_F,        \
           CORVANE_FIELD_MEMBER_X, CORVANE_FIELD_MEMBER_E)

#define CORVANE_FIELD_CHANGE_V(T, n, init) std::optional<T> n = std::nullopt;
#define CORVANE_FIELD_CHANGE_N(T, n, flag) std::optional<T> n = std::nullopt;
#define CORVANE_FIELD_CHANGE_K(T, n) std::optional<T> n = std::nullopt;
#define CORVANE_FIELD_CHANGE_F(T, n) std::optional<std::optional<T>> n = std::nullopt;
#define CORVANE_FIELD_CHANGE_E(T, n) std::optional<T> n = std::nullopt;
#define CORVANE_FIELD_CLEAR_FLAG(T, n, flag) bool flag = false;
#define CORVANE_STATE_CHANGES(FIELDS)                                                                             \
    FIELDS(CORVANE_FIELD_CHANGE_V, CORVANE_FIELD_CHANGE_N, CORVANE_FIELD_CHANGE_K, CORVANE_FIELD_CHANGE_F,        \
           CORVANE_FIELD_NONE, CORVANE_FIELD_CHANGE_E)                                                            \
    FIELDS(CORVANE_FIELD_NONE, CORVANE_FIELD_CLEAR_FLAG, CORVANE_FIELD_NONE, CORVANE_FIELD_NONE,                  \
           CORVANE_FIELD_NONE, CORVANE_FIELD_NONE)

// Statements that apply the caller's local `changes` to its local `next`.
#define CORVANE_FIELD_APPLY_V(T, n, init)                                                                         \
    if (changes.n)                                                                                                \
        next.n = *changes.n;
#define CORVANE_FIELD_APPLY_N(T, n, flag)                                                                         \
    if (changes.flag)                                                                                             \
        next.n.reset();                                                                                           \
    else if (changes.n)                                                                                           \
        next.n = changes.n;
#define CORVANE_FIELD_APPLY_K(T, n)                                                                               \
    if (changes.n)                                                                                                \
        next.n = changes.n;
#define CORVANE_FIELD_APPLY_F(T, n)                                                                               \
    if (changes.n)                                                                                                \
        next.n = *changes.n;
#define CORVANE_FIELD_APPLY_E(T, n) next.n = changes.n;
#define CORVANE_STATE_APPLY(FIELDS)                                                                               \
    FIELDS(CORVANE_FIELD_APPLY_V, CORVANE_FIELD_APPLY_N, CORVANE_FIELD_APPLY_K, CORVANE_FIELD_APPLY_F,            \
           CORVANE_FIELD_NONE, CORVANE_FIELD_APPLY_E)
