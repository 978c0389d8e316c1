#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace corvane {

enum class EditorToastKind { info, success, error };

// One toast the editing session asks the window to show.
struct EditorToast {
    QString text;
    EditorToastKind kind = EditorToastKind::info;
    std::chrono::milliseconds duration{3000};
    // A toast with the same key replaces a live one; none: its text is the key.
    std::optional<QString> dedupeKey{};
    // A toast with a title shows `text` as its detail line.
    std::optional<QString> title{};
    bool operator==(const EditorToast &) const = default;
};

// Where the session's toasts go; the application hands it to the toast
// presenter, tests record it.
using EditorToastSink = std::function<void(const EditorToast &toast)>;

} // namespace corvane
