/*
 * Lets the user move the start and end of one word over its waveform, change its gain, listen to
 * the result, and save or step to a neighbouring word. Input changes m_target, m_gainDb or the
 * preview mode, and rebuild() then pushes the whole state to the widgets. Playing, loading,
 * stepping and closing are coroutines that may resume after the dialog is gone or has moved on, so
 * they check a LiveGuard and then the mode or load generation. The strip must report its width
 * before a waveform is fetched. finish() ends the dialog and hands out the result once.
 */
#include "editor_ui/editor/word_timing_dialog.h"

#include "corvane/async.h"
#include "corvane/live_guard.h"
#include "editor_ui/editor/word_timing_strip.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/vesk_button.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QScopedValueRollback>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace corvane::ui {

namespace {

constexpr std::chrono::milliseconds kWordPanDuration{280};
// Step of the arrow keys in ms; with Shift held it is kFineArrowStepMs.
constexpr int kArrowStepMs = 10;
constexpr int kFineArrowStepMs = 1;
constexpr double kCardWidth = 393;
// The save confirmation stands over a black barrier of 54 % opacity.
const QColor kSaveConfirmBarrier = QColor::fromRgbF(0, 0, 0, 0.54f);

// A boundary handle as assistive technology sees it: a slider over the
// handle's hit area whose value is the boundary in ms. It takes neither the
// pointer (the strip does) nor the keyboard (the dialog's keys move it).
class WordTimingHandleSlider : public QSlider {
public:
    WordTimingHandleSlider(const QString &name, const QString &valueKey, QWidget *parent)
        : QSlider(Qt::Horizontal, parent)
    {
        setAccessibleName(name);
        setProperty("valueKey", valueKey);
        setObjectName(valueKey);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSingleStep(kArrowStepMs);
        // Comes to 100 ms.
        setPageStep(kArrowStepMs * 10);
    }

protected:
    void paintEvent(QPaintEvent *) override {} // the strip draws the handle
};

// The exception has to be rethrown to get at its text. A null pointer or a type not derived from
// std::exception gives an empty string, for which reportFailure() shows no snack bar.
QString wordTimingFailureText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

} // namespace

FixWordTimingDialogState::FixWordTimingDialogState(FixWordTimingDialog config, FixWordTimingDialogHost host,
                                                   std::function<void(std::optional<FixWordTimingResult>)> onFinished,
                                                   QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_host(std::move(host)), m_onFinished(std::move(onFinished)),
      m_slots(std::make_shared<const std::vector<TimelineWaveformSlot>>())
{
    // The initial values are the baseline hasChanges() compares with; they move only when a change
    // is applied or another word is adopted.
    m_target = m_initialTarget = {m_config.startMs, m_config.endMs};
    m_gainDb = m_initialGainDb = m_config.gainDb;
    m_window = word_timing::windowFor(m_config.span());
    m_slotsWindowStartMs = m_window.startMs;
    // The 1 ms is only a start value: runCutFrom() and runContext() set the real duration before
    // they start the controller.
    m_playback = std::make_unique<AnimationController>(m_host.time.clock, m_host.time.timers,
                                                       std::chrono::milliseconds(1));
    m_pan = std::make_unique<AnimationController>(m_host.time.clock, m_host.time.timers, kWordPanDuration);
    connect(m_playback.get(), &AnimationController::valueChanged, this, [this] {
        // Only the cut preview has a moving playhead, so progress in the other modes needs no
        // redraw.
        if (m_previewMode == WordTimingPreviewMode::cut)
            rebuild();
    });
    connect(m_playback.get(), &AnimationController::statusChanged, this, [this](AnimationStatus status) {
        if (status != AnimationStatus::completed)
            return;
        // The application's preview ends by itself: no stop is sent.
        m_playback->setValue(0);
        // The value goes back to 0 first, then the mode, so the final rebuild() draws the resting
        // state without a playhead.
        m_previewMode = WordTimingPreviewMode::idle;
        rebuild();
    });
    connect(m_pan.get(), &AnimationController::valueChanged, this, [this] { rebuild(); });
    connect(m_pan.get(), &AnimationController::statusChanged, this, [this](AnimationStatus status) {
        if (status != AnimationStatus::completed)
            return;
        // Without the frame, viewport(), displayTarget() and labelModel() use the new word's own
        // values and the old labels are gone.
        m_panFrame.reset();
        rebuild();
    });
    // The dialog's shortcuts arrive in keyPressEvent(), which needs the focus.
    setFocusPolicy(Qt::StrongFocus);
    // Must come before rebuild(), which uses the gain slider and the buttons without a null check.
    buildUi();
    rebuild();
}

FixWordTimingDialogState::~FixWordTimingDialogState()
{
    // A dialog destroyed without finish() still ends the gain preview. After finish() m_closed is
    // set, so it is not ended twice. The error is dropped because there is no dialog left to show
    // it.
    if (!m_closed && m_config.actions.endGainPreview)
        runDetached(m_config.actions.endGainPreview(), [](std::exception_ptr) {});
}

bool FixWordTimingDialogState::hasChanges() const
{
    // Compares values and keeps no "touched" flag: a boundary moved away and back again counts as
    // unchanged.
    return m_target != m_initialTarget || word_timing::gainChanged(m_gainDb, m_initialGainDb);
}

FixWordTimingResult FixWordTimingDialogState::buildResult() const
{
    return word_timing::buildResult(m_target, m_initialTarget, m_gainDb, m_initialGainDb);
}

bool FixWordTimingDialogState::isPanning() const
{
    return m_pan->isAnimating();
}

bool FixWordTimingDialogState::stripReady() const
{
    // Positions in the strip mean something only once samples, scale and width are all there;
    // labels and tooltip wait for this.
    return !m_loading && !m_waveformError && m_pixelsPerSecond > 0 && m_bodyWidth > 0;
}

std::optional<WordTimingHandle> FixWordTimingDialogState::tooltipHandle() const
{
    // No tooltip during a pan, while the word is still sliding to its place.
    if (!stripReady() || m_panFrame)
        return std::nullopt;
    // The dragged handle wins, even if the pointer has meanwhile wandered over the other one.
    return m_draggingHandle ? m_draggingHandle : m_hoveredHandle;
}

double FixWordTimingDialogState::playheadProgress() const
{
    return m_playback->value();
}

// The mapping between time and pixels used for everything drawn on the strip. At rest it starts at
// the window's start, so a window from 1200 ms begins at 1.2 s; during a pan it runs from the old
// word's window to the new one.
word_timing::Viewport FixWordTimingDialogState::viewport() const
{
    if (!m_panFrame || m_bodyWidth <= 0)
        return {m_pixelsPerSecond, m_window.startMs / 1000.0};
    const double t = m_pan->curved(Curve::easeInOutCubic);
    return word_timing::panViewport(m_panFrame->window, m_window, t, m_bodyWidth, m_pixelsPerSecond);
}

MsRange FixWordTimingDialogState::displayTarget() const
{
    if (!m_panFrame)
        return m_target;
    // Uses the same eased progress as viewport(), so the word's edges and the view move in step.
    return word_timing::lerpRange(m_panFrame->target, m_target, m_pan->curved(Curve::easeInOutCubic));
}

WordTimingStripModel FixWordTimingDialogState::stripModel() const
{
    WordTimingStripModel model;
    model.loading = m_loading;
    model.error = m_waveformError;
    model.slotList = m_slots;
    // The slots may begin before the window: after a word switch they cover the old window as
    // well, so their own start is passed along.
    model.slotsStartSecond = m_slotsWindowStartMs / 1000.0;
    model.viewport = viewport();
    const MsRange drawn = displayTarget();
    model.wordStartPx = word_timing::msToPx(model.viewport, drawn.startMs);
    model.wordEndPx = word_timing::msToPx(model.viewport, drawn.endMs);
    model.wordStartSec = drawn.startMs / 1000.0;
    model.wordEndSec = drawn.endMs / 1000.0;
    const WordTimingSpan span = m_config.span();
    // The neighbours' bounds are worked out from the current target, so they follow while a handle
    // is dragged. The guides stand at their outer edges, the previous word's start and the next
    // word's end.
    if (const auto prev = word_timing::liveBoundsForPrevious(span, m_target.startMs)) {
        model.neighborRangesSec.emplace_back(prev->startMs / 1000.0, prev->endMs / 1000.0);
        model.guidesPx.push_back(word_timing::msToPx(model.viewport, prev->startMs));
    }
    if (const auto next = word_timing::liveBoundsForNext(span, m_target.endMs)) {
        model.neighborRangesSec.emplace_back(next->startMs / 1000.0, next->endMs / 1000.0);
        model.guidesPx.push_back(word_timing::msToPx(model.viewport, next->endMs));
    }
    // The playhead is a share of the word, not a fixed time: with a target of 1000 to 1400 ms and
    // progress 0.25 it stands at 1.1 s. A paused cut keeps it visible; a context preview has none.
    if (m_previewMode == WordTimingPreviewMode::cut || m_previewMode == WordTimingPreviewMode::cutPaused)
        model.playheadSec = (m_target.startMs + playheadProgress() * (m_target.endMs - m_target.startMs)) / 1000.0;
    model.highlighted = m_draggingHandle ? m_draggingHandle : m_hoveredHandle;
    model.dragging = m_draggingHandle.has_value();
    return model;
}

std::vector<WordTimingLabel> FixWordTimingDialogState::labelModel() const
{
    std::vector<WordTimingLabel> labels;
    if (!stripReady())
        return labels;
    const word_timing::Viewport view = viewport();
    // At rest the new labels are fully opaque. During a pan the old ones fade out with 1 - t while
    // the new ones fade in with t.
    const double t = m_panFrame ? m_pan->curved(Curve::easeInOutCubic) : 1.0;
    const auto span = [&](int startMs, int endMs, const QString &text, WordTimingLabelKind kind, double opacity) {
        // A neighbour's label keeps 4 px away from the target's side: a previous word from 10 to
        // 60 px gets a label from 10 to 56. The width is floored at 0 for very short words.
        const double left = word_timing::msToPx(view, startMs) + (kind == WordTimingLabelKind::next ? 4 : 0);
        const double right = word_timing::msToPx(view, endMs) - (kind == WordTimingLabelKind::prev ? 4 : 0);
        labels.push_back({left, std::max(0.0, right - left), text, kind == WordTimingLabelKind::target,
                          std::clamp(opacity, 0.0, 1.0)});
    };
    if (m_panFrame) {
        for (const WordTimingPanLabel &old : m_panFrame->labels)
            span(old.startMs, old.endMs, old.text, old.kind, 1 - t);
    }
    const WordTimingSpan config = m_config.span();
    if (const auto band = word_timing::previousBand(config)) {
        // A neighbour without live bounds still gets its text, in a fixed 36 px label that ends 4
        // px before the boundary: with the boundary at 100 px it spans 60 to 96. The next word
        // mirrors this below, starting 4 px after the boundary.
        if (const auto live = word_timing::liveBoundsForPrevious(config, m_target.startMs))
            span(live->startMs, live->endMs, m_config.previous->text, WordTimingLabelKind::prev, t);
        else
            labels.push_back({word_timing::msToPx(view, std::min(band->endMs, m_target.startMs)) - 40, 36,
                              m_config.previous->text, false, std::clamp(t, 0.0, 1.0)});
    }
    if (const auto band = word_timing::nextBand(config)) {
        if (const auto live = word_timing::liveBoundsForNext(config, m_target.endMs))
            span(live->startMs, live->endMs, m_config.next->text, WordTimingLabelKind::next, t);
        else
            labels.push_back({word_timing::msToPx(view, std::max(band->startMs, m_target.endMs)) + 4, 36,
                              m_config.next->text, false, std::clamp(t, 0.0, 1.0)});
    }
    span(m_target.startMs, m_target.endMs, m_config.word, WordTimingLabelKind::target, t);
    return labels;
}

// ---- handles and gain -----------------------------------------------------

void FixWordTimingDialogState::setHandle(WordTimingHandle handle, int valueMs)
{
    // Dragging, arrow keys and the assistive sliders all end up in this method, so the lock and
    // the clamping apply to each of them.
    if (!m_config.canAdjustTiming)
        return;
    const int v = word_timing::clampHandle(m_config.span(), m_window, m_target, handle, valueMs);
    if (handle == WordTimingHandle::targetStart)
        m_target.startMs = v;
    else
        m_target.endMs = v;
    rebuild();
}

void FixWordTimingDialogState::dragHandleToX(WordTimingHandle handle, double x)
{
    if (m_bodyWidth <= 0)
        return; // the strip is not laid out yet
    // A pointer dragged past the strip counts as its edge. The conversion uses viewport(), the
    // same mapping the strip is drawn with.
    const double clamped = std::clamp(x, 0.0, m_bodyWidth);
    setHandle(handle, word_timing::pxToMs(viewport(), clamped));
}

void FixWordTimingDialogState::setHoveredHandle(std::optional<WordTimingHandle> handle)
{
    m_hoveredHandle = handle;
    rebuild();
}

void FixWordTimingDialogState::setDraggingHandle(std::optional<WordTimingHandle> handle)
{
    m_draggingHandle = handle;
    // Releasing the handle does not clear m_activeHandle, so the arrow keys go on moving the
    // boundary that was dragged last.
    if (handle)
        m_activeHandle = handle;
    rebuild();
}

void FixWordTimingDialogState::onGainChanged(double gainDb)
{
    m_gainDb = gainDb;
    rebuild();
    // The new gain is stored and shown before the application hears of it, and the call comes
    // last, on a copy, so nothing here depends on what it does to the dialog.
    const auto preview = m_config.actions.previewGain;
    if (preview)
        preview(gainDb);
}

// ---- previews -------------------------------------------------------------

void FixWordTimingDialogState::callStopPreview()
{
    // Sent without waiting, and a failure is dropped. Both callers have already put their own
    // state in order, so the display does not depend on the answer.
    const auto stop = m_config.actions.stopPreview;
    if (stop)
        runDetached(stop(), [](std::exception_ptr) {});
}

void FixWordTimingDialogState::stopPlayback()
{
    m_playback->stop();
    m_playback->setValue(0);
    // This also calls off a preview that is still starting: runCutFrom() and runContext() look at
    // the mode after their wait and do not start the controller when it has changed.
    m_previewMode = WordTimingPreviewMode::idle;
    rebuild();
    callStopPreview();
}

void FixWordTimingDialogState::pauseCutPlayback()
{
    // The progress is left where it stopped, since the paused playhead and resumeCutPlayback()
    // both read it.
    m_playback->stop();
    m_previewMode = WordTimingPreviewMode::cutPaused;
    rebuild();
    callStopPreview();
}

void FixWordTimingDialogState::resumeCutPlayback()
{
    const int length = m_target.endMs - m_target.startMs;
    if (length <= 0)
        return;
    const double progress = std::clamp(playheadProgress(), 0.0, 1.0);
    // The offset is worked out afresh from the progress and the present length, so a boundary
    // moved during the pause is respected. With a target of 1000 to 1400 ms and an offset of 200
    // the cut plays from 1200 to 1400.
    const int offset = word_timing::resumeOffsetMs(progress, length);
    if (m_target.endMs - (m_target.startMs + offset) <= 0) {
        // Nothing is left to play, so the preview rewinds to idle and the next press starts from
        // the beginning.
        stopPlayback();
        return;
    }
    runDetached(runCutFrom(m_target.startMs + offset, m_target.endMs, progress),
                [self = LiveGuard(this)](std::exception_ptr e) {
                    if (self.exists())
                        self->reportFailure(e);
                });
}

QCoro::Task<void> FixWordTimingDialogState::runCutFrom(int startMs, int endMs, double fromProgress)
{
    const LiveGuard guard(this);
    const int length = m_target.endMs - m_target.startMs;
    // Set before the wait, so the button shows pause at once and a second press pauses instead of
    // starting another cut.
    m_previewMode = WordTimingPreviewMode::cut;
    rebuild();
    // A local copy, because setConfig() may replace the actions while the call is still running.
    // The other coroutines copy their actions for the same reason.
    auto play = m_config.actions.previewCut;
    if (play) {
        auto playing = play(startMs, endMs);
        co_await std::move(playing);
    }
    // During the wait the dialog may have gone, or the user may have paused or stopped. The guard
    // is tested first, since the mode may only be read while the dialog exists.
    if (!guard || m_previewMode != WordTimingPreviewMode::cut)
        co_return;
    // The duration is the whole word's even on a resume, because progress 0 to 1 spans the whole
    // word: a 400 ms word resumed halfway gets 400 ms and the value 0.5. At least 1 ms is used if
    // the word was trimmed to nothing meanwhile.
    m_playback->setDuration(std::chrono::milliseconds(std::max(length, 1)));
    m_playback->setValue(fromProgress);
    m_playback->forward();
}

void FixWordTimingDialogState::togglePlayback()
{
    switch (m_previewMode) {
    case WordTimingPreviewMode::cut:
        pauseCutPlayback();
        return;
    case WordTimingPreviewMode::cutPaused:
        resumeCutPlayback();
        return;
    case WordTimingPreviewMode::context:
        stopPlayback();
        // Leaves the switch and starts the cut below, so one press changes over from the context
        // preview.
        break;
    case WordTimingPreviewMode::idle:
        break;
    }
    // A word without length has nothing to play, and the mode stays idle.
    if (m_target.endMs - m_target.startMs <= 0)
        return;
    runDetached(runCutFrom(m_target.startMs, m_target.endMs, 0), [self = LiveGuard(this)](std::exception_ptr e) {
        if (self.exists())
            self->reportFailure(e);
    });
}

void FixWordTimingDialogState::toggleContextPlayback()
{
    if (m_previewMode == WordTimingPreviewMode::context) {
        stopPlayback();
        return;
    }
    // A paused cut counts as well: it is stopped and its playhead rewound before the context
    // preview begins.
    if (m_previewMode != WordTimingPreviewMode::idle)
        stopPlayback();
    runDetached(runContext(), [self = LiveGuard(this)](std::exception_ptr e) {
        if (self.exists())
            self->reportFailure(e);
    });
}

QCoro::Task<void> FixWordTimingDialogState::runContext()
{
    const LiveGuard guard(this);
    m_previewMode = WordTimingPreviewMode::context;
    rebuild();
    auto play = m_config.actions.previewInContext;
    // The application answers with the length of what it plays. The controller then serves only as
    // a clock: when it completes, the status handler in the constructor returns the mode to idle.
    std::optional<int> length;
    if (play) {
        auto playing = play();
        length = co_await std::move(playing);
    }
    if (!guard || m_previewMode != WordTimingPreviewMode::context)
        co_return;
    if (length && *length > 0) {
        m_playback->setDuration(std::chrono::milliseconds(*length));
        m_playback->setValue(0);
        m_playback->forward();
        co_return;
    }
    // Without an action, or with no or zero length, no completion would ever come, so the mode is
    // reset here.
    m_previewMode = WordTimingPreviewMode::idle;
    rebuild();
}

// ---- prompts, save and close ----------------------------------------------

QCoro::Task<QVariant> FixWordTimingDialogState::prompt(ConfirmationModalConfig config)
{
    // A host can supply its own prompt; otherwise the standard modal is shown. Callers compare the
    // answer with the values they expect and treat anything else as a refusal.
    auto show = m_host.prompt;
    if (show) {
        auto shown = show(this, std::move(config));
        co_return co_await std::move(shown);
    }
    auto shown = UIHelpers::showConfirmationModal(this, std::move(config));
    co_return co_await std::move(shown);
}

void FixWordTimingDialogState::confirmAndSave()
{
    runDetached(runConfirmAndSave(), [self = LiveGuard(this)](std::exception_ptr e) {
        if (self.exists())
            self->reportFailure(e);
    });
}

QCoro::Task<void> FixWordTimingDialogState::runConfirmAndSave()
{
    const LiveGuard guard(this);
    // Save is disabled in this state, but the method still guards itself, so an unchanged word is
    // never handed out as a result.
    if (!hasChanges())
        co_return;
    // Only moved boundaries need a confirmation; a change of gain alone is saved straight away.
    if (m_target != m_initialTarget) {
        ConfirmationModalConfig confirm;
        confirm.title = m_config.strings.confirmSaveTitle;
        confirm.description = m_config.strings.confirmSaveMessage;
        confirm.actionText = m_config.strings.save;
        confirm.cancelText = m_config.strings.cancel;
        confirm.barrierColor = kSaveConfirmBarrier;
        auto asking = prompt(std::move(confirm));
        const QVariant answer = co_await std::move(asking);
        // Anything but a clear yes, including a dismissed prompt with its invalid answer, leaves
        // the dialog open and the edits intact.
        if (!guard || answer != QVariant(true))
            co_return;
    }
    finish(buildResult());
}

void FixWordTimingDialogState::attemptDismiss()
{
    runDetached(runAttemptDismiss(), [self = LiveGuard(this)](std::exception_ptr e) {
        if (self.exists())
            self->reportFailure(e);
    });
}

QCoro::Task<void> FixWordTimingDialogState::runAttemptDismiss()
{
    const LiveGuard guard(this);
    if (m_closed)
        co_return;
    // Nothing to lose, so the dialog closes without asking and without a result.
    if (!hasChanges()) {
        finish(std::nullopt);
        co_return;
    }
    ConfirmationModalConfig ask;
    ask.title = m_config.strings.saveBeforeCloseTitle;
    ask.description = m_config.strings.saveBeforeCloseMessage;
    // The two values decide what runAttemptDismiss() does next: false closes and drops the
    // changes, true closes with them. Saving from here does not go through the second confirmation
    // of runConfirmAndSave().
    ask.actions = std::vector<ModalAction>{{m_config.strings.cancel, QVariant(false), false, false},
                                           {m_config.strings.save, QVariant(true), true, false}};
    auto asking = prompt(std::move(ask));
    const QVariant answer = co_await std::move(asking);
    if (!guard || !answer.isValid())
        co_return; // dismissed: the dialog stays open with its changes
    finish(answer.toBool() ? std::optional(buildResult()) : std::nullopt);
}

void FixWordTimingDialogState::finish(std::optional<FixWordTimingResult> result)
{
    // Several routes can lead here, such as a save and a close request whose prompts overlap. Only
    // the first one reports a result.
    if (m_closed)
        return;
    // Set before any callback, so that closeEvent() lets the window go and the destructor does not
    // end the gain preview again.
    m_closed = true;
    m_playback->stop();
    m_pan->stop();
    const auto endGain = m_config.actions.endGainPreview;
    if (endGain)
        runDetached(endGain(), [](std::exception_ptr) {});
    // Copied because the callback may destroy the dialog, and m_onFinished with it, while it is
    // still running.
    const auto done = m_onFinished;
    if (done)
        done(std::move(result)); // nothing touches `this` after this line
}

// ---- word steps -----------------------------------------------------------

void FixWordTimingDialogState::stepWord(bool forward)
{
    // One step at a time: a second one is refused while the first is asking or applying, and while
    // the view is still panning to the last word.
    if (m_stepping || isPanning() || m_closed)
        return;
    const auto &action = forward ? m_config.actions.nextWord : m_config.actions.previousWord;
    if (!action)
        return;
    // Set before the coroutine starts; runStep() clears it again once the user's answer has been
    // dealt with.
    m_stepping = true;
    runDetached(runStep(forward), [self = LiveGuard(this)](std::exception_ptr e) {
        if (self.exists())
            self->reportFailure(e);
    });
}

QCoro::Task<void> FixWordTimingDialogState::runStep(bool forward)
{
    const LiveGuard guard(this);
    auto step = forward ? m_config.actions.nextWord : m_config.actions.previousWord;
    // Stays false unless there is nothing to lose, the user discards the changes, or applying them
    // succeeds. A dismissed prompt therefore leaves word and edits as they are.
    bool callStep = !hasChanges();
    std::exception_ptr failure;
    if (!callStep) {
        ConfirmationModalConfig ask;
        ask.title = m_config.strings.applyBeforeStepTitle;
        ask.description = m_config.strings.applyBeforeStepMessage;
        ask.actions = std::vector<ModalAction>{{m_config.strings.discard, QVariant(QStringLiteral("discard")), false,
                                                false},
                                               {m_config.strings.apply, QVariant(QStringLiteral("apply")), true, false}};
        auto asking = prompt(std::move(ask));
        const QVariant answer = co_await std::move(asking);
        if (guard && answer == QVariant(QStringLiteral("discard"))) {
            callStep = true;
        } else if (guard && answer == QVariant(QStringLiteral("apply"))) {
            auto apply = m_config.actions.applyAndStay;
            const FixWordTimingResult result = buildResult();
            if (apply) {
                try {
                    auto applying = apply(result);
                    co_await std::move(applying);
                } catch (...) {
                    // Kept for later, so that m_stepping is cleared before the failure is shown.
                    failure = std::current_exception();
                }
            }
            if (!failure && guard) {
                // The applied values become the new baseline: hasChanges() turns false and
                // rebuild() disables Save.
                m_initialTarget = m_target;
                m_initialGainDb = m_gainDb;
                rebuild();
                callStep = true;
            }
        }
    }
    if (!guard.exists())
        co_return;
    // Cleared also after a dismissed prompt or a failed apply; left set, it would make stepWord()
    // refuse further steps.
    m_stepping = false;
    if (failure) {
        reportFailure(failure);
        co_return;
    }
    // This only asks the application for the step. The dialog itself changes word when setConfig()
    // brings a different one.
    if (callStep && guard && step)
        runDetached(step(), [guard](std::exception_ptr e) {
            if (guard.exists())
                guard->reportFailure(e);
        });
}

void FixWordTimingDialogState::reportFailure(std::exception_ptr error)
{
    const QString message = wordTimingFailureText(error);
    // The host's handler also receives an empty message and can decide for itself; the standard
    // snack bar is skipped when there is no text.
    const auto show = m_host.showError;
    if (show)
        show(message);
    else if (!message.isEmpty())
        UIHelpers::showErrorSnackBar(message);
}

// ---- word switch and waveform ---------------------------------------------

WordTimingPanFrame FixWordTimingDialogState::captureFrame() const
{
    // Takes the settled window and target, not the positions drawn during a running pan. The
    // labels are kept in ms, so labelModel() can place them anew in each frame as the view moves.
    WordTimingPanFrame frame{m_window, m_target, {}};
    const WordTimingSpan span = m_config.span();
    if (const auto prev = word_timing::liveBoundsForPrevious(span, m_target.startMs))
        frame.labels.push_back({prev->startMs, prev->endMs, m_config.previous->text, WordTimingLabelKind::prev});
    if (const auto next = word_timing::liveBoundsForNext(span, m_target.endMs))
        frame.labels.push_back({next->startMs, next->endMs, m_config.next->text, WordTimingLabelKind::next});
    frame.labels.push_back({m_target.startMs, m_target.endMs, m_config.word, WordTimingLabelKind::target});
    return frame;
}

// Makes the word in m_config the edited one and drops the edits, handles and preview mode of the
// last. Slots, scale and loading state are left to the caller, which knows what has been fetched.
void FixWordTimingDialogState::adoptWord()
{
    m_window = word_timing::windowFor(m_config.span());
    m_target = m_initialTarget = {m_config.startMs, m_config.endMs};
    m_gainDb = m_initialGainDb = m_config.gainDb;
    // Until a handle is chosen again, by dragging or with Ctrl+S or Ctrl+E, the plain arrow keys
    // move nothing.
    m_activeHandle.reset();
    m_draggingHandle.reset();
    m_hoveredHandle.reset();
    m_previewMode = WordTimingPreviewMode::idle;
}

void FixWordTimingDialogState::setConfig(FixWordTimingDialog config)
{
    // Start, end and text together identify the word. If all three are equal, only the
    // surroundings such as strings or actions are new, and the user's unsaved edits are kept.
    const bool switched =
        config.startMs != m_config.startMs || config.endMs != m_config.endMs || config.word != m_config.word;
    WordTimingPanFrame frame;
    if (switched)
        frame = captureFrame();
    m_config = std::move(config);
    if (!switched) {
        rebuild();
        return;
    }
    m_playback->stop();
    m_playback->setValue(0);
    // Without a width there is nothing to pan, so the word is adopted at once with an empty
    // waveform; the load follows when the strip reports its width. A dialog with locked timing has
    // no strip and always takes this way.
    if (m_bodyWidth <= 0) {
        adoptWord();
        m_slots = std::make_shared<const std::vector<TimelineWaveformSlot>>();
        m_slotsWindowStartMs = m_window.startMs;
        m_loading = true;
        m_waveformError.reset();
        rebuild();
        return;
    }
    // Raising the generation makes any load or switch still under way drop its result. Window and
    // target stay the old word's until runSwitch() has its samples.
    runDetached(runSwitch(std::move(frame), ++m_loadGeneration), [self = LiveGuard(this)](std::exception_ptr e) {
        if (self.exists())
            self->reportFailure(e);
    });
}

QCoro::Task<void> FixWordTimingDialogState::runSwitch(WordTimingPanFrame frame, quint64 generation)
{
    const LiveGuard guard(this);
    const MsRange next = word_timing::windowFor(m_config.span());
    // One fetch covers both words, so the pan has samples all along its way: windows of 1000 to
    // 2000 and 1800 to 2800 ms are fetched as 1000 to 2800.
    const MsRange both{std::min(frame.window.startMs, next.startMs), std::max(frame.window.endMs, next.endMs)};
    const double width = m_bodyWidth;
    auto fetch = m_config.actions.fetchWaveform;
    std::vector<word_timing::WaveformBucket> buckets;
    // A missing fetch action is handled like a failed one and shows the error text.
    bool failed = !fetch;
    if (fetch) {
        try {
            auto loading = fetch(both.startMs / 1000.0, both.endMs / 1000.0, word_timing::bucketCount(width));
            buckets = co_await std::move(loading);
        } catch (...) {
            failed = true;
        }
    }
    // A later load or switch has taken over, and its result must not be overwritten by this older
    // one.
    if (!guard || generation != m_loadGeneration)
        co_return;
    adoptWord();
    m_loading = false;
    if (failed) {
        m_slotsWindowStartMs = m_window.startMs;
        // The new word is adopted even so, with the error in place of the waveform and without a
        // pan; gain, preview and saving go on working with it.
        m_waveformError = m_config.strings.waveformError;
        rebuild();
        co_return;
    }
    m_slots = std::make_shared<const std::vector<TimelineWaveformSlot>>(
        word_timing::slotsFromBuckets(buckets, both.startMs / 1000.0));
    m_slotsWindowStartMs = both.startMs;
    // The scale fits the new window alone, not the wider fetched range: 345 px for a window of 1.5
    // s give 230 px per second.
    const double span = (m_window.endMs - m_window.startMs) / 1000.0;
    m_pixelsPerSecond = width / span;
    m_waveformError.reset();
    // The frame must be in place before the controller moves, since its value signal triggers
    // rebuild() and viewport() pans only while there is a frame.
    m_panFrame = std::move(frame);
    m_pan->setValue(0);
    m_pan->forward();
    rebuild();
}

void FixWordTimingDialogState::loadWaveformForBodyWidth(double width)
{
    // Layout can report the same width again and again; a change below half a pixel is not worth
    // another fetch.
    if (m_closed || width <= 0 || std::abs(width - m_bodyWidth) < 0.5 || !m_config.canAdjustTiming)
        return;
    m_bodyWidth = width;
    m_loading = true;
    m_waveformError.reset();
    rebuild();
    // The new generation overrides a load for the previous width, so a series of resizes ends with
    // the waveform of the last one.
    runDetached(runLoad(width, ++m_loadGeneration), [self = LiveGuard(this)](std::exception_ptr e) {
        if (self.exists())
            self->reportFailure(e);
    });
}

QCoro::Task<void> FixWordTimingDialogState::runLoad(double width, quint64 generation)
{
    const LiveGuard guard(this);
    // A copy, because the samples and the scale below must belong to the window that was asked
    // for.
    const MsRange window = m_window;
    auto fetch = m_config.actions.fetchWaveform;
    std::vector<word_timing::WaveformBucket> buckets;
    bool failed = !fetch;
    if (fetch) {
        try {
            auto loading = fetch(window.startMs / 1000.0, window.endMs / 1000.0, word_timing::bucketCount(width));
            buckets = co_await std::move(loading);
        } catch (...) {
            failed = true;
        }
    }
    if (!guard || generation != m_loadGeneration)
        co_return;
    m_loading = false;
    if (failed) {
        // Slots and scale keep their former values; the error alone makes stripReady() false and
        // hides labels and tooltip.
        m_waveformError = m_config.strings.waveformError;
    } else {
        // The window fills the strip exactly: 2 s on 345 px give 172.5 px per second.
        m_pixelsPerSecond = width / ((window.endMs - window.startMs) / 1000.0);
        m_slots = std::make_shared<const std::vector<TimelineWaveformSlot>>(
            word_timing::slotsFromBuckets(buckets, window.startMs / 1000.0));
        m_slotsWindowStartMs = window.startMs;
    }
    rebuild();
}

// ---- keyboard and closing -------------------------------------------------

void FixWordTimingDialogState::keyPressEvent(QKeyEvent *event)
{
    // On macOS Qt reports the Command key as ControlModifier, so the shortcuts follow the platform
    // there.
    const bool command = event->modifiers().testFlag(Qt::ControlModifier);
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    const int key = event->key();
    // Only the plain arrows repeat while held, to move a boundary steadily. Repeats of the other
    // keys would toggle the preview or ask to close over and over.
    const bool repeat = event->isAutoRepeat();
    if (!repeat && key == Qt::Key_Escape) {
        attemptDismiss();
    } else if (!repeat && key == Qt::Key_Space && !command) {
        togglePlayback();
    } else if (!repeat && command && key == Qt::Key_S) {
        // Choosing a handle by keyboard only marks it for the arrow keys; the boundary itself
        // stays put.
        m_activeHandle = WordTimingHandle::targetStart;
        rebuild();
    } else if (!repeat && command && key == Qt::Key_E) {
        m_activeHandle = WordTimingHandle::targetEnd;
        rebuild();
    } else if (!repeat && command && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        stepWord(key == Qt::Key_Right);
    } else if (!command && (key == Qt::Key_Left || key == Qt::Key_Right) && m_activeHandle) {
        // Left alone moves by -10 ms, Shift+Right by +1 ms. setHandle() clamps the sum, so holding
        // the key stops at the limit.
        const int step = (shift ? kFineArrowStepMs : kArrowStepMs) * (key == Qt::Key_Left ? -1 : 1);
        const int current = *m_activeHandle == WordTimingHandle::targetStart ? m_target.startMs : m_target.endMs;
        setHandle(*m_activeHandle, current + step);
    } else {
        // Keys without a use here, including arrows while no handle is active, go to the base
        // class, which leaves them for the parent.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void FixWordTimingDialogState::closeEvent(QCloseEvent *event)
{
    // finish() has already run, so there is nothing left to ask and the close may go ahead.
    if (m_closed) {
        event->accept();
        return;
    }
    event->ignore(); // a system close request becomes a close attempt
    attemptDismiss();
}

// ---- widgets ----------------------------------------------------------------

void FixWordTimingDialogState::buildUi()
{
    // Builds the widgets once. Those that change with the state start with an empty configuration
    // and are filled by rebuild(); the plain labels take their text here and are not updated
    // later.
    setFixedWidth(int(kCardWidth));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->addWidget(new QLabel(m_config.strings.title, this), 1);
    auto *close = new VeskButton({.icon = QStringLiteral("assets/icons/icon_close.svg"),
                                  .size = ButtonSize::small,
                                  .variant = ButtonVariant::ghost,
                                  .onPressed = [this] { attemptDismiss(); }},
                                 this, m_host.time);
    header->addWidget(close);
    column->addLayout(header);

    auto *boundaries = new QHBoxLayout;
    boundaries->addWidget(new QLabel(m_config.strings.boundariesTitle, this), 1);
    // With locked timing the cut button, labels, strip, handle sliders and tooltip are not
    // created; rebuild() has to check for that.
    if (m_config.canAdjustTiming) {
        m_previewCutButton = new VeskButton({}, this, m_host.time);
        boundaries->addWidget(m_previewCutButton);
    }
    column->addLayout(boundaries);
    if (m_config.canAdjustTiming) {
        auto *description = new QLabel(m_config.strings.boundariesDescription, this);
        description->setWordWrap(true);
        column->addWidget(description);
        m_labels = new WordTimingLabelBand(this);
        column->addWidget(m_labels);
        // The -8 px spacer works against the column's 12 px spacing, so the labels stand 4 px
        // above the strip they belong to.
        column->addSpacing(4 - column->spacing());
        m_strip = new WordTimingStrip(
            {.onLaidOut =
                 [this](double w) {
                     // Put off to the event loop because the load calls rebuild(), which sets the
                     // strip's model and geometry and should not do so in the middle of its
                     // layout. With `this` as context the call lapses if the dialog is gone.
                     QTimer::singleShot(0, this, [this, w] { loadWaveformForBodyWidth(w); });
                 },
             .onHover = [this](std::optional<WordTimingHandle> h) { setHoveredHandle(h); },
             .onPress = [this](WordTimingHandle h) { setDraggingHandle(h); },
             .onDragTo =
                 [this](double x) {
                     // Moves count only between press and release, when there is a handle to move.
                     if (m_draggingHandle)
                         dragHandleToX(*m_draggingHandle, x);
                 },
             .onRelease = [this] { setDraggingHandle(std::nullopt); }},
            this);
        m_strip->setProperty("valueKey", QStringLiteral("fix_word_timing.waveform_strip"));
        column->addWidget(m_strip);
        m_stripStatus = new QLabel(m_strip);
        m_stripStatus->setAlignment(Qt::AlignCenter);
        // The label covers the whole strip, so pointer events have to pass through to it.
        m_stripStatus->setAttribute(Qt::WA_TransparentForMouseEvents);
        const auto handleSlider = [this](WordTimingHandle handle, const char *name, const char *key) {
            auto *slider = new WordTimingHandleSlider(QString::fromLatin1(name), QString::fromLatin1(key), m_strip);
            // A value set from outside (assistive technology) moves the boundary.
            connect(slider, &QSlider::valueChanged, this, [this, handle](int ms) {
                // rebuild() sets these sliders too; the flag tells its own updates from a user's.
                if (!m_syncingHandles)
                    setHandle(handle, ms);
            });
            return slider;
        };
        m_startHandleSlider = handleSlider(WordTimingHandle::targetStart, "target start",
                                           "fix_word_timing.handle.target_start");
        m_endHandleSlider =
            handleSlider(WordTimingHandle::targetEnd, "target end", "fix_word_timing.handle.target_end");
        // A child of the dialog outside the column, so it can float above the strip without
        // shifting the layout. placeTrimTooltip() positions it.
        m_trimTooltip = new QLabel(this);
        m_trimTooltip->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_trimTooltip->setObjectName(QStringLiteral("trimTooltip"));
        m_trimTooltip->hide();
    } else {
        auto *locked = new QLabel(m_config.strings.boundariesLocked, this);
        locked->setWordWrap(true);
        locked->setProperty("valueKey", QStringLiteral("fix_word_timing.boundaries_not_adjustable"));
        column->addWidget(locked);
    }

    auto *volume = new QHBoxLayout;
    volume->addWidget(new QLabel(m_config.strings.volumeTitle, this), 1);
    m_previewContextButton = new VeskButton({}, this, m_host.time);
    volume->addWidget(m_previewContextButton);
    column->addLayout(volume);
    m_slider = new ControlSlider({}, m_host.time.clock, m_host.time.timers, this);
    m_slider->setProperty("valueKey", QStringLiteral("fix_word_timing.volume_slider"));
    column->addWidget(m_slider);

    auto *footer = new QHBoxLayout;
    const auto &actions = m_config.actions;
    // Whether the step buttons have a function is settled here, once; stepWord() looks at the
    // current actions again, since setConfig() may have replaced them.
    auto *previous = new VeskButton({.icon = QStringLiteral("assets/icons/icon_arrow_left.svg"),
                                     .variant = ButtonVariant::ghost,
                                     .onPressed = actions.previousWord ? std::function<void()>([this] { stepWord(false); })
                                                                       : std::function<void()>(),
                                     .tooltip = m_config.strings.previousWord,
                                     .shortcut = VeskShortcut{QStringLiteral("\u2190"), true}},
                                    this, m_host.time);
    auto *next = new VeskButton({.icon = QStringLiteral("assets/icons/icon_arrow_right.svg"),
                                 .variant = ButtonVariant::ghost,
                                 .onPressed = actions.nextWord ? std::function<void()>([this] { stepWord(true); })
                                                               : std::function<void()>(),
                                 .tooltip = m_config.strings.nextWord,
                                 .shortcut = VeskShortcut{QStringLiteral("\u2192"), true}},
                                this, m_host.time);
    previous->setProperty("valueKey", QStringLiteral("fix_word_timing.previous_word"));
    next->setProperty("valueKey", QStringLiteral("fix_word_timing.next_word"));
    footer->addWidget(previous);
    footer->addWidget(next);
    footer->addStretch(1);
    footer->addWidget(new VeskButton({.label = m_config.strings.cancel,
                                      .variant = ButtonVariant::outlined,
                                      .onPressed = [this] { attemptDismiss(); }},
                                     this, m_host.time));
    m_saveButton = new VeskButton({}, this, m_host.time);
    m_saveButton->setProperty("valueKey", QStringLiteral("fix_word_timing.confirm_save"));
    footer->addWidget(m_saveButton);
    column->addLayout(footer);
}

// Passes the complete state to the widgets, and runs after each edit as well as on each frame of a
// pan or cut preview. It starts no preview and no load, so it can be called as often as needed.
void FixWordTimingDialogState::rebuild()
{
    const QString play = QStringLiteral("assets/icons/icon_play.svg");
    const QString pause = QStringLiteral("assets/icons/icon_pause.svg");
    if (m_previewCutButton)
        m_previewCutButton->setConfig({.icon = m_previewMode == WordTimingPreviewMode::cut ? pause : play,
                                       .label = m_config.strings.preview,
                                       .variant = ButtonVariant::outlined,
                                       .onPressed = [this] { togglePlayback(); },
                                       .tooltip = m_config.strings.previewCutTooltip,
                                       .shortcut = VeskShortcut{QStringLiteral("Space")},
                                       .tooltipPosition = VeskTooltipPosition::top});
    m_previewContextButton->setConfig({.icon = m_previewMode == WordTimingPreviewMode::context ? pause : play,
                                       .label = m_config.strings.preview,
                                       .variant = ButtonVariant::outlined,
                                       .onPressed = [this] { toggleContextPlayback(); },
                                       .tooltip = m_config.strings.previewInContextTooltip});
    m_saveButton->setConfig({.label = m_config.strings.save,
                             .variant = ButtonVariant::primary,
                             .onPressed = [this] { confirmAndSave(); },
                             .enabled = hasChanges()});
    ControlSliderConfig slider;
    slider.value = m_gainDb;
    slider.min = m_config.minGainDb;
    slider.max = m_config.maxGainDb;
    slider.step = m_config.gainStepDb;
    slider.unit = QStringLiteral("dB");
    slider.fractionDigits = 1;
    slider.semanticLabel = m_config.strings.volumeTitle;
    slider.notchValue = 0;
    slider.showNotch = true;
    slider.meterLevel = word_timing::gainMeterLevel(m_gainDb, m_config.minGainDb, m_config.maxGainDb);
    slider.onChanged = [this](double g) { onGainChanged(g); };
    m_slider->setConfig(std::move(slider));
    // Locked timing: there is no strip, and everything below belongs to it.
    if (!m_strip)
        return;
    // Comes before syncHandleSliders(), which reads word positions back from the strip's model.
    m_strip->setModel(stripModel());
    // Loading hides an error text; with neither, the label is empty.
    if (m_loading)
        m_stripStatus->setText(QStringLiteral("\u2026"));
    else
        m_stripStatus->setText(m_waveformError.value_or(QString()));
    m_stripStatus->setGeometry(m_strip->rect());
    syncHandleSliders();
    m_labels->setLabels(labelModel());
    placeTrimTooltip();
}

void FixWordTimingDialogState::syncHandleSliders()
{
    if (!m_startHandleSlider || !m_endHandleSlider)
        return;
    const WordTimingStripModel model = m_strip->model();
    const bool shown = model.showHandles && !model.loading && !model.error;
    // setRange() and setValue() signal value changes. Without the flag these would run into
    // setHandle(), and from there into rebuild() and back here. The rollback restores the flag
    // when the method returns.
    const QScopedValueRollback<bool> syncing(m_syncingHandles, true);
    const auto place = [&](QSlider *slider, int valueMs, double px, bool startSide) {
        // The range goes first, because a QSlider cuts its value to the range it has at the time.
        slider->setRange(m_window.startMs, m_window.endMs);
        slider->setValue(valueMs);
        // The hit area: 7 px outside the word, 12 px inside.
        const int left = int(std::floor(startSide ? px - 7 : px - 12));
        // 19 px is 7 + 12: with the boundary at 100 px the start slider spans 93 to 112 and the
        // end slider 88 to 107.
        slider->setGeometry(left, 0, 19, m_strip->height());
        slider->setVisible(shown);
    };
    place(m_startHandleSlider, m_target.startMs, model.wordStartPx, true);
    place(m_endHandleSlider, m_target.endMs, model.wordEndPx, false);
}

void FixWordTimingDialogState::paintEvent(QPaintEvent *)
{
    UIHelpers::paintDialogCard(this);
}

void FixWordTimingDialogState::placeTrimTooltip()
{
    const auto handle = tooltipHandle();
    if (!handle) {
        m_trimTooltip->hide();
        return;
    }
    const AppColorsExt set = AppColorsContext::colors(this);
    const bool start = *handle == WordTimingHandle::targetStart;
    const QString label = start ? m_config.strings.trimStart : m_config.strings.trimEnd;
    const QString hint = start ? m_config.strings.trimStartHint : m_config.strings.trimEndHint;
    // The colours are written into the text, so they are looked up anew each time. The strings are
    // escaped to appear literally, and a single arg() call keeps a "%1" inside them from being
    // replaced.
    m_trimTooltip->setText(QStringLiteral("<span style=\"color:%1\">%2</span> <span style=\"color:%3\">%4</span>")
                               .arg(set.textPrimary.name(), label.toHtmlEscaped(), set.textSecondary.name(),
                                    hint.toHtmlEscaped()));
    m_trimTooltip->setStyleSheet(QStringLiteral("QLabel#trimTooltip { background:%1; border:1px solid %2; "
                                                "border-radius:12px; padding:8px 16px; }")
                                     .arg(set.surface2.name(), set.border.name()));
    // The size must be settled before width() and height() are used to place the tooltip.
    m_trimTooltip->adjustSize();
    // A boundary outside the strip keeps its tooltip at the nearer edge.
    const double x = std::clamp(word_timing::msToPx(viewport(), start ? m_target.startMs : m_target.endMs), 0.0,
                                m_bodyWidth);
    const QPoint stripTop = m_strip->mapTo(this, QPoint(0, 0));
    // Centred on the boundary with 8 px of air above the strip: at x = 150 a tooltip 80 px wide
    // starts 110 px from the strip's left.
    m_trimTooltip->move(stripTop.x() + int(std::lround(x - m_trimTooltip->width() / 2.0)),
                        stripTop.y() - 8 - m_trimTooltip->height());
    m_trimTooltip->show();
    m_trimTooltip->raise();
}

} // namespace corvane::ui
