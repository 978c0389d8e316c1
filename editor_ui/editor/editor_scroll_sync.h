#pragma once

#include "corvane/clock.h"
#include "corvane/notifier.h"

#include <chrono>

namespace corvane::ui {

// Which side drives the shared scroll position.
enum class ScrollSyncOrigin { none, transcript, timeline };

// The scroll position shared by the transcript and the timeline. The side the
// user moves sets itself as origin and reports the time at its visible
// position; the other side follows on `changed()`. A user movement of the
// transcript suppresses its playback following for a while (`suppressFor`).
class EditorScrollSync : public ChangeNotifier {
    Q_OBJECT
public:
    // Reports closer than this to the last time are ignored.
    static constexpr double reportThresholdSeconds = 0.005;

    explicit EditorScrollSync(const Clock &clock = Clock::system(), QObject *parent = nullptr);

    ScrollSyncOrigin origin = ScrollSyncOrigin::none;
    // The time in seconds that the driving side shows.
    double timeSeconds = 0;
    // Wall-clock milliseconds until which the followers ignore the playhead.
    qint64 suppressUntilMs = 0;

    // Stores the time and notifies, when `from` is the current origin and the
    // time moved by at least the threshold.
    void report(ScrollSyncOrigin from, double seconds);
    // The transcript takes over and the timeline pans to `seconds`, with no threshold.
    void panPeerFromTranscript(double seconds);
    // Followers ignore the playhead until now + `duration`.
    void suppressFor(std::chrono::milliseconds duration);
    // Whether the wall clock is still before `suppressUntilMs`.
    bool isSuppressed() const;

private:
    const Clock &m_clock;
};

} // namespace corvane::ui
