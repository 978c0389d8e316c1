#pragma once

namespace corvane::sync {

// The system name of a SyncDatabase's worker thread (at most 15 characters),
// as debuggers, `top -H` and /proc/<pid>/task/<tid>/comm show it.
inline constexpr char kSqlWorkerThreadName[] = "corvane-sql";

} // namespace corvane::sync
