#pragma once

#include "app/app_export.h"
#include "app/state/recording/editor_persistence_service.h"
#include "app/state/recording/save_gate.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QDateTime>

#include <memory>
#include <optional>

namespace corvane {

class RecordingRepository;
class SessionCore;

// The save side of an editing session: the debounced auto-save, the save
// gate every save passes through, the throttled failure toast, the explicit
// save and the terminal save of close.
class CORVANE_APP_EXPORT SessionSaving {
public:
    static constexpr std::chrono::seconds debounce{30};
    static constexpr std::chrono::seconds spacing{2};
    static constexpr std::chrono::seconds toastInterval{30};
    static constexpr const char *saveFailedToast = "Couldn't save your changes, we'll keep retrying";

    SessionSaving(SessionCore &session, const Clock &clock, TimerFactory &timers);
    ~SessionSaving();

    // Every change of the project ends here: the save moves to 30 s from now.
    void scheduleDebouncedSave();
    void cancelTimer();
    // The debounced save; `force` is the quit-time flush.
    QCoro::Task<void> saveProjectIfNeeded(bool force = false);
    void notifySaveFailed();
    // The explicit save; stores the edit state in a composition first.
    QCoro::Task<void> saveVeskProj(RecordingRepository *recordingRepository,
                                   std::optional<QString> newCompositionName = std::nullopt);

    // Close: the engine save is submitted at once, its files processed later.
    void submitTerminalSave();
    QCoro::Task<void> finishTerminalSave();

    SaveGate &gate() { return m_gate; }
    EditorPersistenceService &persistence() { return *m_persistence; }
    // For work that records saved files: it keeps the service while it runs,
    // so files the engine wrote are recorded even when the session is gone.
    std::shared_ptr<EditorPersistenceService> sharedPersistence() const { return m_persistence; }
    std::optional<QDateTime> lastSavedAt() const { return m_lastSavedAt; }
    // How many times a debounced save was scheduled.
    quint64 scheduleCount() const { return m_schedules; }

private:
    using EngineSave = QCoro::Task<std::optional<std::vector<engine::SavedFile>>>;
    QCoro::Task<void> gatedAttempt(bool force);
    QCoro::Task<void> gatedVeskProjSave(RecordingRepository *recordingRepository,
                                        std::optional<QString> newCompositionName);
    QCoro::Task<bool> saveProjectNow(std::optional<EngineSave> presubmitted);

    SessionCore &m_session;
    const Clock &m_clock;
    TimerFactory &m_timers;
    SaveGate m_gate;
    std::shared_ptr<EditorPersistenceService> m_persistence;
    std::unique_ptr<Timer> m_saveTimer;
    std::optional<QDateTime> m_lastSavedAt;
    std::optional<QDateTime> m_lastToastAt;
    quint64 m_schedules = 0; // raised by every scheduleDebouncedSave
    std::optional<EngineSave> m_terminalSave;
};

} // namespace corvane
