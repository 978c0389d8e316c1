#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/transcript_edit_state.h"
#include "corvane/clock.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace corvane {

class SessionCore;

// The four treatments of the recording's source: dereverb and plosive
// repair (engine renders with a busy state shown only after 500 ms, progress
// every 100 ms, cancel and revert), word volume correction (staged groups
// accepted into one composition change, undone through a revert plan) and
// auto level (speaker gains proposed by the engine, the replaced ones kept).
class CORVANE_APP_EXPORT SessionSourceEffects {
public:
    static constexpr std::chrono::milliseconds busyDelay{500};
    static constexpr std::chrono::milliseconds progressInterval{100};
    static constexpr const char *wordVolumeFailedToast = "Couldn't correct word volume";
    static constexpr const char *wordVolumeRevertFailedToast = "Couldn't restore the original word volumes";

    explicit SessionSourceEffects(SessionCore &session);
    ~SessionSourceEffects();

    QCoro::Task<EditResult> setDereverbLevel(DereverbLevel level);
    void requestDereverbCancel();
    QCoro::Task<EditResult> setPlosiveRepairEnabled(bool enabled);
    void requestPlosiveRepairCancel();
    QCoro::Task<EditResult> setWordVolumeCorrectionEnabled(bool enabled);
    QCoro::Task<void> setAutoLevelEnabled(bool enabled);

    // True while auto level writes speaker gains: those do not end auto level.
    bool applyingAutoLevel() const { return m_applyingAutoLevel; }

    enum class Render { dereverb, plosiveRepair };
    struct RenderOutcome {
        std::exception_ptr failure; // none when the render succeeded
    };
    // Runs `action` with the render's delayed busy state and progress;
    // answers its failure, or none.
    QCoro::Task<RenderOutcome> runWithProgress(Render render, engine::VeskEditorHandlePtr handle,
                                                    std::function<QCoro::Task<void>()> action);

private:
    // One change of a rendered setting, after the state shows it.
    struct RenderChange {
        bool *cancelRequested = nullptr;
        std::function<QCoro::Task<RenderOutcome>()> render;
        std::function<QCoro::Task<void>()> revert;
        std::function<void()> applied; // after the save is scheduled, before breaths are read
    };
    QCoro::Task<EditResult> runExclusive(QString operation, bool unchanged, bool *inFlight,
                                         std::function<QCoro::Task<EditResult>()> change);
    QCoro::Task<EditResult> renderChange(engine::VeskEditorHandlePtr handle, RenderChange change);
    QCoro::Task<void> revertRender(Render render, bool *cancelRequested, std::function<QCoro::Task<void>()> setBack,
                                   std::function<void(TranscriptEditChanges &)> showBack);
    void requestRenderCancel(Render render, bool *cancelRequested,
                             std::function<void(TranscriptEditChanges &)> showBack);
    QCoro::Task<EditResult> setDereverbLevelLocked(DereverbLevel level);
    QCoro::Task<void> revertDereverb(engine::VeskEditorHandlePtr handle);
    QCoro::Task<EditResult> setPlosiveRepairLocked(bool enabled);
    QCoro::Task<void> revertPlosiveRepair(engine::VeskEditorHandlePtr handle, bool value);
    QCoro::Task<EditResult> applyWordVolumeCorrection(engine::VeskEditorHandlePtr handle);
    QCoro::Task<EditResult> revertWordVolumeCorrection(engine::VeskEditorHandlePtr handle);
    QCoro::Task<EditResult> wordVolumeFailed(QString toast);
    QCoro::Task<void> applyAutoLevel(engine::VeskEditorHandlePtr handle);
    QCoro::Task<void> revertAutoLevel();
    QCoro::Task<void> commitAutoLevelGains(SpeakerGainMap gains);
    QCoro::Task<void> stopPlaybackForRender(engine::VeskEditorHandlePtr handle);

    SessionCore &m_session;
    std::optional<DereverbLevel> m_dereverbRevertLevel;
    bool m_dereverbCancelRequested = false;
    bool m_plosiveInFlight = false;
    bool m_plosiveCancelRequested = false;
    std::optional<bool> m_plosiveRevertValue;
    bool m_applyingAutoLevel = false;
};

} // namespace corvane
