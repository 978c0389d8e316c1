#pragma once

#include "editor_ui/editor/word_timing_rules.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/dialogs.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QSlider;

namespace corvane::ui {

class AnimationController;
class ControlSlider;
class VeskButton;
class WordTimingStrip;
struct WordTimingLabel;
struct WordTimingStripModel;
class WordTimingLabelBand;

struct FixWordTimingDialogActions {
    std::function<QCoro::Task<std::vector<word_timing::WaveformBucket>>(double startSec, double endSec,
                                                                        int bucketCount)>
        fetchWaveform;
    std::function<QCoro::Task<void>(int startMs, int endMs)> previewCut;
    std::function<QCoro::Task<std::optional<int>>()> previewInContext;
    std::function<QCoro::Task<void>()> stopPreview;
    std::function<QCoro::Task<void>()> previousWord; // absent: no stepping back
    std::function<QCoro::Task<void>()> nextWord;     // absent: no stepping on
    std::function<QCoro::Task<void>(FixWordTimingResult)> applyAndStay;
    std::function<void(double gainDb)> previewGain;
    std::function<QCoro::Task<void>()> endGainPreview;
};

struct FixWordTimingDialogStrings {
    QString title = QStringLiteral("Adjust");
    QString playWord = QStringLiteral("Play word");
    QString play = QStringLiteral("Play");
    QString save = QStringLiteral("Save");
    QString cancel = QStringLiteral("Cancel");
    QString confirmSaveTitle = QStringLiteral("Apply adjustments?");
    QString confirmSaveMessage = QStringLiteral(
        "This will permanently update the selected word timing and volume across all related compositions. "
        "This action can\u2019t be undone.");
    QString applyBeforeStepTitle = QStringLiteral("Apply changes?");
    QString applyBeforeStepMessage = QStringLiteral(
        "You have unsaved changes to this word. Applying permanently updates the word start and end in the "
        "recording. Neighbouring silences may be adjusted. This cannot be undone with the editor undo stack.");
    QString apply = QStringLiteral("Apply");
    QString discard = QStringLiteral("Discard");
    QString saveBeforeCloseTitle = QStringLiteral("Save changes?");
    QString saveBeforeCloseMessage = QStringLiteral(
        "You have unsaved changes to this word. Saving permanently updates the word start and end in the "
        "recording. Neighbouring silences may be adjusted. This cannot be undone with the editor undo stack.");
    QString waveformError = QStringLiteral("Couldn't load waveform");
    QString boundariesTitle = QStringLiteral("Boundaries");
    QString boundariesDescription = QStringLiteral(
        "Drag the boundaries to match where this word starts and ends. Accurate timing creates smoother, natural "
        "sound.");
    QString boundariesLocked =
        QStringLiteral("Timing can't be adjusted for corrected words. You can still change the volume below.");
    QString preview = QStringLiteral("Preview");
    QString previewCutTooltip = QStringLiteral("Preview Cut");
    QString volumeTitle = QStringLiteral("Volume levelling");
    QString volumeDescription =
        QStringLiteral("Adjust word volume to match surrounding audio for smoother, more natural edits.");
    QString previewInContextTooltip = QStringLiteral("Preview in Context");
    QString trimStart = QStringLiteral("Trim Start");
    QString trimEnd = QStringLiteral("Trim End");
    QString trimStartHint = QStringLiteral("\u2190 \u2192");
    QString trimEndHint = QStringLiteral("\u2190 \u2192");
    QString previousWord = QStringLiteral("Previous word");
    QString nextWord = QStringLiteral("Next word");
};

// The word to fix and what surrounds it, as the application hands it over.
struct FixWordTimingDialog {
    QString word;
    int startMs = 0;
    int endMs = 0;
    std::optional<FixTimingNeighbor> previous;
    std::optional<FixTimingNeighbor> next;
    std::optional<int> minStartMs;
    std::optional<int> maxEndMs;
    double gainDb = 0;
    double minGainDb = -12;
    double maxGainDb = 12;
    double gainStepDb = 0.5;
    bool canAdjustTiming = true;
    FixWordTimingDialogActions actions;
    FixWordTimingDialogStrings strings;

    WordTimingSpan span() const { return {startMs, endMs, previous, next, minStartMs, maxEndMs}; }
};

enum class WordTimingPreviewMode { idle, cut, cutPaused, context };

// What the dialog needs from around it: the clock, how prompts are shown and
// how an error reaches the user.
struct FixWordTimingDialogHost {
    KitTime time = KitTime::system();
    std::function<QCoro::Task<QVariant>(QWidget *context, ConfirmationModalConfig config)> prompt;
    std::function<void(const QString &message)> showError;
};

enum class WordTimingLabelKind { prev, target, next };

struct WordTimingPanLabel {
    int startMs = 0;
    int endMs = 0;
    QString text;
    WordTimingLabelKind kind = WordTimingLabelKind::target;
};

struct WordTimingPanFrame {
    MsRange window;
    MsRange target;
    std::vector<WordTimingPanLabel> labels;
};

// The word-timing dialog: drag a word's boundaries over its waveform, set its
// gain, listen, step to its neighbours, and save. It changes nothing itself:
// the result goes to `onFinished`, or through applyAndStay before a step.
class CORVANE_UI_EXPORT FixWordTimingDialogState : public QWidget {
    Q_OBJECT
public:
    FixWordTimingDialogState(FixWordTimingDialog config, FixWordTimingDialogHost host,
                             std::function<void(std::optional<FixWordTimingResult>)> onFinished,
                             QWidget *parent = nullptr);
    ~FixWordTimingDialogState() override;

    // The application rebuilds the dialog with the word it now shows.
    void setConfig(FixWordTimingDialog config);
    const FixWordTimingDialog &config() const { return m_config; }

    // State, for the strip and for whoever embeds the dialog.
    MsRange target() const { return m_target; }
    MsRange window() const { return m_window; }
    double gainDb() const { return m_gainDb; }
    bool hasChanges() const;
    FixWordTimingResult buildResult() const;
    WordTimingPreviewMode previewMode() const { return m_previewMode; }
    std::optional<WordTimingHandle> activeHandle() const { return m_activeHandle; }
    std::optional<WordTimingHandle> tooltipHandle() const;
    bool isClosed() const { return m_closed; }
    bool isStepping() const { return m_stepping; }
    bool isPanning() const;
    bool isLoading() const { return m_loading; }
    const std::optional<QString> &waveformError() const { return m_waveformError; }
    const std::vector<TimelineWaveformSlot> &slotList() const { return *m_slots; }
    int slotsWindowStartMs() const { return m_slotsWindowStartMs; }
    double pixelsPerSecond() const { return m_pixelsPerSecond; }
    word_timing::Viewport viewport() const;
    MsRange displayTarget() const;
    double playheadProgress() const;
    WordTimingStripModel stripModel() const;
    // The word labels above the strip; empty until the strip is ready.
    std::vector<WordTimingLabel> labelModel() const;
    WordTimingStrip *strip() const { return m_strip; }
    VeskButton *saveButton() const { return m_saveButton; }

    // What the controls do.
    void setHandle(WordTimingHandle handle, int valueMs);
    void dragHandleToX(WordTimingHandle handle, double x);
    void onGainChanged(double gainDb);
    void togglePlayback();
    void toggleContextPlayback();
    void attemptDismiss();
    void confirmAndSave();
    void stepWord(bool forward);
    void loadWaveformForBodyWidth(double width);
    void setHoveredHandle(std::optional<WordTimingHandle> handle);
    void setDraggingHandle(std::optional<WordTimingHandle> handle);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<void> runConfirmAndSave();
    QCoro::Task<void> runAttemptDismiss();
    QCoro::Task<void> runStep(bool forward);
    QCoro::Task<void> runLoad(double width, quint64 generation);
    QCoro::Task<void> runSwitch(WordTimingPanFrame frame, quint64 generation);
    QCoro::Task<void> runCutFrom(int startMs, int endMs, double fromProgress);
    QCoro::Task<void> runContext();
    QCoro::Task<QVariant> prompt(ConfirmationModalConfig config);
    void pauseCutPlayback();
    void resumeCutPlayback();
    void stopPlayback();
    void callStopPreview();
    void finish(std::optional<FixWordTimingResult> result);
    void adoptWord();
    WordTimingPanFrame captureFrame() const;
    void reportFailure(std::exception_ptr error);
    void buildUi();
    void rebuild();
    void placeTrimTooltip();
    void syncHandleSliders();
    bool stripReady() const;

    FixWordTimingDialog m_config;
    FixWordTimingDialogHost m_host;
    std::function<void(std::optional<FixWordTimingResult>)> m_onFinished;

    MsRange m_target;
    MsRange m_initialTarget;
    double m_gainDb = 0;
    double m_initialGainDb = 0;
    MsRange m_window;
    std::shared_ptr<const std::vector<TimelineWaveformSlot>> m_slots;
    int m_slotsWindowStartMs = 0;
    bool m_loading = true;
    std::optional<QString> m_waveformError;
    double m_pixelsPerSecond = 1;
    double m_bodyWidth = 0;
    std::optional<WordTimingHandle> m_activeHandle;
    std::optional<WordTimingHandle> m_draggingHandle;
    std::optional<WordTimingHandle> m_hoveredHandle;
    std::optional<WordTimingPanFrame> m_panFrame;
    std::unique_ptr<AnimationController> m_pan;
    std::unique_ptr<AnimationController> m_playback;
    bool m_stepping = false;
    bool m_closed = false;
    quint64 m_loadGeneration = 0;
    WordTimingPreviewMode m_previewMode = WordTimingPreviewMode::idle;

    WordTimingLabelBand *m_labels = nullptr;
    QLabel *m_trimTooltip = nullptr;
    WordTimingStrip *m_strip = nullptr;
    QLabel *m_stripStatus = nullptr;
    VeskButton *m_previewCutButton = nullptr;
    VeskButton *m_previewContextButton = nullptr;
    VeskButton *m_saveButton = nullptr;
    ControlSlider *m_slider = nullptr;
    QSlider *m_startHandleSlider = nullptr;
    QSlider *m_endHandleSlider = nullptr;
    bool m_syncingHandles = false;
};

} // namespace corvane::ui
