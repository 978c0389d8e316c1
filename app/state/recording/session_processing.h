#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/transcript_edit_state.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

class SessionCore;

// The processing chain of an open recording: the Vantel chain (host 0) and
// Clampel (host 1). Macro amounts become plug-in parameter writes coalesced
// for 50 ms; the hosts are brought up and configured after opening, the
// chain's saved state is read back, and an unavailable chain is reported
// (each stage to the crash reporter once per process) and can be retried.
class CORVANE_APP_EXPORT SessionProcessing {
public:
    static constexpr std::chrono::milliseconds flushDelay{50};

    explicit SessionProcessing(SessionCore &session);
    ~SessionProcessing();

    QCoro::Task<EditResult> setDeepFloorAmount(double amount);
    QCoro::Task<EditResult> setExciterAmount(double amount);
    QCoro::Task<EditResult> setClampelAmount(double amount);
    QCoro::Task<EditResult> setVantelEnabled(bool enabled);
    QCoro::Task<EditResult> setClampelEnabled(bool enabled);
    QCoro::Task<EditResult> setAllEffectsEnabled(bool enabled);
    QCoro::Task<EditResult> autoEnhance();
    // True when the chain is available afterwards.
    QCoro::Task<bool> retryEffectsSetup();

    // After a recording has opened: brings the hosts up, reads the chain's
    // state and configures the hosts, without being awaited.
    void scheduleEffectsAndVstSetup(int generation);
    // The session's handle was replaced: the hosts count as not configured.
    void forgetHosts();
    // Close: pending writes are dropped and the hosts forgotten.
    void shutdown();

    bool vantelHostReady() const { return m_vantelHostReady; }
    bool clampelHostReady() const { return m_clampelHostReady; }
    std::optional<int> clampelBypassParamIndex() const { return m_clampelBypassParamIndex; }

    // The highest index of the parameters whose name contains "bypass"
    // (any case), or none.
    static std::optional<int> selectBypassParamIndex(const std::vector<engine::VstParameterInfo> &params);

    // Logs, reports the stage to the crash reporter when it is new to the
    // process, and shows the message as the chain's unavailable reason.
    void reportEffectsUnavailable(const QString &stage, const QString &message);
    static void resetReportedStagesForTesting();

    // Whether work started for `generation` on `handle` still counts.
    static bool stillCurrent(const SessionCore &session, int generation,
                             const engine::VeskEditorHandlePtr &handle);

private:
    using Pending = std::vector<std::pair<std::pair<int, int>, double>>;

    QCoro::Task<EditResult> setAmount(int host, double TranscriptEditState::*field,
                                      std::optional<double> TranscriptEditChanges::*change, double amount,
                                      std::function<void(double)> schedule);
    QCoro::Task<EditResult> setHostEnabled(int host, bool enabled);
    QCoro::Task<void> runDeferredSetup(engine::VeskEditorHandlePtr handle, int generation);
    QCoro::Task<void> configureVstState(engine::VeskEditorHandlePtr handle, int generation);
    QCoro::Task<void> applyVantelParams(engine::VeskEditorHandlePtr handle, bool skipReadyCheck = false);
    QCoro::Task<void> applyClampelParams(engine::VeskEditorHandlePtr handle, bool skipReadyCheck = false);
    QCoro::Task<void> setClampelPluginBypass(bool enabled, engine::VeskEditorHandlePtr editor = nullptr);
    void scheduleVstParam(int host, int param, double value);
    QCoro::Task<void> flushVstParams();
    QCoro::Task<void> syncEffectsStateFromEditor(engine::VeskEditorHandlePtr handle);
    QCoro::Task<void> restoreSourceEffectsSilently(QString label, std::function<QCoro::Task<void>()> action);
    void captureEffectsUnavailable(const QString &stage, const QString &message);

    SessionCore &m_session;
    bool m_vantelHostReady = false;
    bool m_clampelHostReady = false;
    std::optional<int> m_clampelBypassParamIndex;
    Pending m_pendingVstParams;
    std::unique_ptr<Timer> m_vstParamFlushTimer;
    bool m_flushRunning = false;
    bool m_effectsRetryInFlight = false;
};

} // namespace corvane
