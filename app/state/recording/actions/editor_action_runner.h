#pragma once

#include "app/app_export.h"
#include "app/state/recording/actions/editor_action.h"
#include "corvane/clock.h"
#include "corvane/live_guard.h"

#include <QCoroTask>

#include <any>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class Completion;

// Where the runner reports a failed run.
class EditorActionToastSink {
public:
    virtual ~EditorActionToastSink() = default;
    virtual void showError(const QString &message) = 0;
};

// One run, listed among the active runs while it executes (when its policy
// tracks runs).
class EditorActionRun {
public:
    EditorActionRun(EditorActionHost &host, QString actionName)
        : context(host, this), name(std::move(actionName))
    {
    }
    ActionContext context;
    QString name;
};

// Runs editor actions under their policy: the compound undo scope, busy
// marking, the active-run list, the commit of staged groups, and the turning
// of every error into a failed outcome with one error toast.
class CORVANE_APP_EXPORT EditorActionRunner {
public:
    static constexpr const char *failureToast = "Couldn't complete that edit";

    EditorActionRunner(EditorActionHost &host, EditorActionToastSink &toasts, TimerFactory &timers);

    QCoro::Task<ActionOutcome> run(std::shared_ptr<EditorAction> action, std::any args);

    bool compoundOpen() const { return m_compoundOpen; }
    // The runs started and not yet ended, tracked or not.
    int runningCount() const { return m_running; }
    // Completes once no run is left (at once when none runs). The host's
    // close waits here before it lets go of its engine handle: every run
    // stops at its next resume once the host closes.
    QCoro::Task<void> waitUntilIdle();
    const std::vector<EditorActionRun *> &activeRuns() const { return m_activeRuns; }

    // The commit step of the `commit` policy, for an applied outcome.
    QCoro::Task<ActionOutcome> acceptAndCommit(ActionOutcome outcome);
    // Ends a compound scope; the failure message, or none on success.
    QCoro::Task<std::optional<QString>> closeCompound(bool begun, engine::VeskEditorHandlePtr handle);

private:
    void runEnded();
    // Closes the engine's compound scope; touches nothing of the runner.
    static QCoro::Task<std::optional<QString>> endCompoundOf(engine::VeskEditorHandlePtr handle);

    LifeToken m_life;
    EditorActionHost &m_host;
    EditorActionToastSink &m_toasts;
    TimerFactory &m_timers;
    bool m_compoundOpen = false;
    std::vector<EditorActionRun *> m_activeRuns;
    int m_running = 0;
    std::shared_ptr<Completion> m_idle;
};

} // namespace corvane
