#pragma once

// The word-timing dialog as the application runs it for one open recording:
// built from the session's snapshot of a word, its controls wired to the
// session, shown as the window's modal, stepping from word to word, and the
// result applied (gain, then timing) with its telemetry.

#include "app/app_export.h"
#include "app/state/recording/session_playback.h"
#include "editor_ui/editor/word_timing_dialog.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class TelemetryService;
class TranscriptEditCubit;

struct WordTimingFlowDependencies {
    // The page the dialog stands over; once it is gone nothing more is
    // shown and no telemetry is sent.
    QPointer<QWidget> host;
    QPointer<TelemetryService> telemetry;
    ui::KitTime time = ui::KitTime::system();
    ui::FixWordTimingDialogStrings strings;
    // Told when the dialog comes up and when it has gone.
    std::function<void(bool open)> onOpenChanged;
};

// What applying a dialog result came to.
struct WordTimingApplyOutcome {
    int stateIndex = 0; // the word's state index afterwards
    bool saved = true;  // false: a step failed and the user was told
};

class CORVANE_APP_EXPORT WordTimingFlow final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds failureToastDuration{3000};

    WordTimingFlow(TranscriptEditCubit &session, WordTimingFlowDependencies dependencies, QObject *parent = nullptr);
    ~WordTimingFlow() override;

    // Shows the dialog for the word at `stateIndex` and waits until it has
    // closed and its result has been applied. Nothing happens when the
    // session has no snapshot of that word, or while a dialog is open.
    QCoro::Task<void> open(qint64 stateIndex);
    // The view's hook: open(stateIndex) for this flow.
    std::function<QCoro::Task<void>(qint64 stateIndex)> opener();

    bool isOpen() const { return m_open; }
    ui::FixWordTimingDialogState *dialog() const { return m_dialog; }
    std::optional<int> currentStateIndex() const;

    // Applies a dialog result for the word of `snapshot`: the gain first,
    // then the timing, then the telemetry. A failure shows "Couldn't save
    // word timing" while the host is there and reports saved = false.
    static QCoro::Task<WordTimingApplyOutcome> apply(QPointer<TranscriptEditCubit> session,
                                                     QPointer<TelemetryService> telemetry, QPointer<QWidget> host,
                                                     ui::FixWordTimingResult result, FixWordTimingSnapshot snapshot,
                                                     int stateIndex, bool showFailure = true);
    // "Couldn't save word timing".
    static QString failureMessage();

private:
    ui::FixWordTimingDialog dialogConfig();
    QCoro::Task<void> step(bool forward);
    QCoro::Task<void> applyAndStay(ui::FixWordTimingResult result);
    QCoro::Task<void> endPreviews(int stateIndex);
    void setOpen(bool open);

    QPointer<TranscriptEditCubit> m_session;
    WordTimingFlowDependencies m_deps;
    bool m_open = false;
    bool m_stepping = false;
    std::optional<FixWordTimingSnapshot> m_snapshot;
    // The word an answer of the open dialog applies to; outlives this flow.
    std::shared_ptr<FixWordTimingSnapshot> m_word;
    QPointer<ui::FixWordTimingDialogState> m_dialog;
};

} // namespace corvane
