#pragma once

namespace corvane::ui {

// How an edit the session was asked for ended.
enum class EditResult { applied, nothingToDo, refused, cancelled, failed };

} // namespace corvane::ui
