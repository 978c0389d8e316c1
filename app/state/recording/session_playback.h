#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/transcript_edit_types.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class SessionCore;
class EditorEditService;

// Jumps to a word: the word's start on the edited timeline.
class CORVANE_APP_EXPORT EditorPlaybackService {
public:
    QCoro::Task<PlaybackPosition> goToStateIndex(engine::VeskEditorHandlePtr handle, int stateIndex) const;
};

struct FixWordTimingNeighbor {
    int stateIndex = 0;
    QString text;
    qint64 startMs = 0;
    qint64 endMs = 0;
    bool operator==(const FixWordTimingNeighbor &) const = default;
};

// What the word-timing dialog shows for one word.
struct FixWordTimingSnapshot {
    int stateIndex = 0;
    quint64 unitId = 0;
    QString text;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString audioFileId;
    std::optional<FixWordTimingNeighbor> prev, next;
    std::optional<int> prevStateIndex, nextStateIndex;
    std::optional<qint64> minStartMs, maxEndMs;
    double gainDb = 0;
    bool timingAdjustable = false;
};

enum class BandSide { prev, next };

// A neighbour before the band test (source seconds).
struct BandCandidate {
    int stateIndex = 0;
    QString text;
    double startSec = 0;
    double endSec = 0;
    QString audioFileId;
};

// Source seconds to ms, rounded to the nearest, halves away from zero.
CORVANE_APP_EXPORT qint64 secondsToMs(double seconds);
// Whether a neighbour is shown as a band beside the target word: same source
// file, finite times, and a gap from -0.05 s to 3 s inclusive.
CORVANE_APP_EXPORT bool isBandEligible(BandSide side, const BandCandidate &candidate, double targetStartSec,
                                       double targetEndSec, const QString &targetAudioFileId);

// The playhead of the editing session: jumps, seeks, scrubbing, the player's
// reports, the session's own playback poll, and the word-timing dialog.
class CORVANE_APP_EXPORT SessionPlayback {
public:
    static constexpr std::chrono::milliseconds pollInterval{100};

    SessionPlayback(SessionCore &session, const EditorEditService &editService)
        : m_session(session), m_editService(editService)
    {
    }

    QCoro::Task<void> goToStateIndex(int stateIndex, bool startPlayback = false);
    QCoro::Task<void> seekToTime(double seconds);
    QCoro::Task<void> scrubToTime(double seconds);
    void updatePosition(double seconds, std::optional<int> stateIndex = std::nullopt, bool isSeek = false);
    void updatePlayingState(bool isPlaying);
    QCoro::Task<void> stopPlayback();
    void setHighlight(int stateIndex);
    void setTopics(QList<TranscriptTopic> topics);
    void scrollToTopicSegment(int segmentIndex, std::optional<int> charOffset = std::nullopt);
    void dismissCorrectionFailure();
    void startPlaybackPolling();
    void stopPlaybackPolling();
    bool pollingRunning() const { return m_pollTimer != nullptr; }

    QCoro::Task<std::optional<FixWordTimingSnapshot>> loadFixWordTimingSnapshot(int stateIndex);
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> loadSourceWaveformForUnit(int stateIndex, quint32 bucketCount,
                                                                                 double startSec, double endSec);
    QCoro::Task<void> previewTargetWordRange(int stateIndex, qint64 startMs, qint64 endMs);
    QCoro::Task<std::optional<qint64>> previewTargetWordInContext(int stateIndex);
    QCoro::Task<void> endTargetWordPreview();
    void previewUnitGainLive(int stateIndex, double gainDb);
    QCoro::Task<void> endUnitGainPreview(int stateIndex);
    QCoro::Task<void> setUnitGainDb(int stateIndex, double gainDb);
    QCoro::Task<std::optional<engine::RecalibrationOutcome>> recalibrateTargetWord(int stateIndex, qint64 startMs,
                                                                                   qint64 endMs);

    void shutdown();

private:
    QCoro::Task<void> drainScrub();
    QCoro::Task<void> pollOnce();
    void startPreviewTimer(qint64 ms);

    SessionCore &m_session;
    const EditorEditService &m_editService;
    EditorPlaybackService m_service;
    std::unique_ptr<Timer> m_pollTimer;
    std::unique_ptr<Timer> m_previewTimer;
    std::optional<double> m_pendingScrubSeconds;
    bool m_scrubDrainRunning = false;
};

} // namespace corvane
