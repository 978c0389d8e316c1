#pragma once

// The transport under the transcript as the editor view drives it: every
// user seek and play/pause goes through these commands.

#include "corvane/notifier.h"

#include <QCoroTask>

#include <optional>

namespace corvane::ui {

// The time range of the transcript selection.
struct SelectionRangeMs {
    qint64 endMs = 0;
    qint64 startMs = 0;
    bool operator==(const SelectionRangeMs &) const = default;
};
using SelectionRangeNotifier = ValueNotifier<std::optional<SelectionRangeMs>>;
// The time (ms) the user scrolled the transcript to; none while it follows playback.
using BrowsedTimeNotifier = ValueNotifier<std::optional<qint64>>;

// The transport's public commands. Each task completes when the command has
// run (a queued topic step completes at once).
class EditorTransport {
public:
    virtual ~EditorTransport() = default;
    virtual QCoro::Task<void> togglePlayback() = 0;
    virtual QCoro::Task<void> goToNextTopic() = 0;
    virtual QCoro::Task<void> goToPreviousTopic() = 0;
    // Moves the playhead; with reportStateIndex false the position report
    // that follows carries no state index.
    virtual QCoro::Task<void> seekTo(double seconds, bool reportStateIndex = true) = 0;
};

} // namespace corvane::ui
