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
    const std::vector<EditorActionRun *> &activeRuns() const { return m_activeRuns; }

    // The commit step of the `commit` policy, for an applied outcome.
    QCoro::Task<ActionOutcome> acceptAndCommit(ActionOutcome outcome);
    // Ends a compound scope; the failure message, or none on success.
    QCoro::Task<std::optional<QString>> closeCompound(bool begun, engine::VeskEditorHandlePtr handle);

private:
    // Closes the engine's compound scope; touches nothing of the runner.
    static QCoro::Task<std::optional<QString>> endCompoundOf(engine::VeskEditorHandlePtr handle);

    LifeToken m_life;
    EditorActionHost &m_host;
    EditorActionToastSink &m_toasts;
    TimerFactory &m_timers;
    bool m_compoundOpen = false;
    std::vector<EditorActionRun *> m_activeRuns;
};

} // namespace corvane
