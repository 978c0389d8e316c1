#include "editor_ui/editor/editor_scroll_sync.h"

#include <cmath>

namespace corvane::ui {

EditorScrollSync::EditorScrollSync(const Clock &clock, QObject *parent) : ChangeNotifier(parent), m_clock(clock) {}

void EditorScrollSync::report(ScrollSyncOrigin from, double seconds)
{
    if (from != origin)
        return;
    // A small tolerance keeps a step of exactly the threshold (0.105 - 0.1)
    // from falling under it through binary rounding.
    if (std::abs(seconds - timeSeconds) < reportThresholdSeconds - 1e-9)
        return;
    timeSeconds = seconds;
    notifyListeners();
}

void EditorScrollSync::panPeerFromTranscript(double seconds)
{
    origin = ScrollSyncOrigin::transcript;
    timeSeconds = seconds;
    notifyListeners();
}

void EditorScrollSync::suppressFor(std::chrono::milliseconds duration)
{
    suppressUntilMs = m_clock.nowMsSinceEpoch() + duration.count();
}

bool EditorScrollSync::isSuppressed() const
{
    return m_clock.nowMsSinceEpoch() < suppressUntilMs;
}

} // namespace corvane::ui
