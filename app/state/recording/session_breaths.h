#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/editor_breath_service.h"
#include "app/state/recording/transcript_edit_state.h"
#include "app/state/recording/transcript_edit_types.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>

#include <memory>
#include <optional>

namespace corvane {

class SessionCore;

// Breaths of an open recording: the detection scan (400 ms progress ticks,
// a smoothed estimate of the time left, cancel by the engine's scan
// generation), the review of one breath at a time with its ±0.7 s preview,
// treatments of one breath and the general reduction level.
class CORVANE_APP_EXPORT SessionBreaths {
public:
    static constexpr std::chrono::milliseconds tickInterval{400};
    static constexpr double previewContextSeconds = 0.7;

    explicit SessionBreaths(SessionCore &session);
    ~SessionBreaths();

    // True when a scan finished and was stored without a cancel request.
    QCoro::Task<bool> scanBreaths();
    void requestBreathScanCancel();

    void selectBreath(const BreathOccurrence &breath, bool reveal = true);
    void stepBreath(int delta);
    void dismissBreathReview();
    QCoro::Task<void> previewBreath(BreathOccurrence breath);
    QCoro::Task<void> treatBreath(BreathOccurrence breath, QString action);
    QCoro::Task<void> setBreathReduction(BreathReductionLevel level);

    // After a render of the source: the breaths and the reduction level read
    // again, as a change of the state; none when the render's work no longer
    // counts (`generation` on `handle`) or the composition changed meanwhile.
    // A failed read is logged and answers none.
    QCoro::Task<std::optional<TranscriptEditChanges>> readAfterRender(engine::VeskEditorHandlePtr handle,
                                                                      int generation);
    // The selection found again in a new breath list.
    std::optional<BreathOccurrence> reconcileSelectedBreath(const QList<BreathOccurrence> &list) const;
    // Ends a running preview: its stop timer is cancelled and its work dropped.
    void cancelBreathPreview();
    bool previewRunning() const { return m_breathPreviewStopTimer != nullptr; }

    EditorBreathService &service() { return m_service; }
    // Close: a running scan is cancelled in the engine, its ticks stop, and
    // a preview ends.
    void shutdown();

private:
    struct ScanRun;
    void progressTick(std::shared_ptr<ScanRun> run);
    bool scanCurrent(const ScanRun &run) const;
    bool notReady() const;
    // Busy, a cleared error, playback stopped, `call`, then the commit result
    // applied and the mix counted; a failure is logged and shown.
    QCoro::Task<void> commitBreathChange(engine::VeskEditorHandlePtr handle, qint64 commitId,
                                         std::function<bool()> stillCurrent, std::function<bool()> generationCurrent,
                                         std::function<QCoro::Task<engine::CommitEditResult>()> call, QString warning,
                                         QString shownPrefix);

    SessionCore &m_session;
    EditorBreathService m_service;
    int m_breathScanCounter = 0;
    engine::VeskEditorHandlePtr m_breathScanHandle;
    bool m_breathScanCancelRequested = false;
    bool m_breathScanGenerationKnown = false;
    std::optional<quint64> m_breathScanGeneration;
    std::unique_ptr<Timer> m_breathScanTimer;
    std::unique_ptr<Timer> m_breathPreviewStopTimer;
    int m_breathPreviewToken = 0;
};

} // namespace corvane
