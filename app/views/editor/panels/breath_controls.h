#pragma once

// Breath control in the Effects tab (the general level, the running scan,
// its errors and a navigator over the detected breaths), the tag the
// transcript draws at a breath, and the toolbar that reviews one breath.
// None of them keeps breath data of its own: they show the session's.

#include "app/app_export.h"
#include "app/state/recording/transcript_edit_types.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/views/control_support.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

class EffectsSectionHeader;
class TranscriptEditCubit;
struct TranscriptEditState;
struct ScanAnchorKey;
class ScanProgressBar;
namespace ui {
class KitText;
class PopoverToolbar;
class VeskButton;
class VeskIconButton;
class VeskSegmentedControl;
} // namespace ui

struct BreathControlSectionConfig {
    QList<BreathOccurrence> breaths;
    std::optional<BreathOccurrence> selectedBreath;
    bool scanCompleted = false;
    bool busy = false;
    bool scanning = false;
    std::optional<double> scanProgress; // none while the model loads
    int elapsedSeconds = 0;
    std::optional<int> remainingSeconds; // none until estimated
    bool cancelling = false;
    bool cancelled = false;
    bool failed = false;
    std::function<void()> onCancel;
    ScanAnchorKey *anchorKey = nullptr;
    bool ready = true;
    std::optional<QString> errorText;
    BreathReductionLevel level = BreathReductionLevel::off;
    std::function<void(BreathReductionLevel)> onLevel;
    std::function<void()> onScan;
    std::function<void(const BreathOccurrence &)> onSelect;
    std::function<void(int delta)> onStep;
};

// The index in `breaths` of the breath that is the same event as `selected`;
// 0 when nothing is selected or it is not in the list.
int breathNavigatorIndex(const QList<BreathOccurrence> &breaths,
                                            const std::optional<BreathOccurrence> &selected);
// "Finalizing…" from 0.98 on, "Cancelling…" while cancelling, else "Cancel scan".
QString cancelScanLabel(std::optional<double> progress, bool cancelling);
bool cancelScanEnabled(std::optional<double> progress, bool cancelling);

// The first block of the Effects tab. It rebuilds nothing: a new config
// updates the controls in place, so the keyboard focus stays where it is.
class CORVANE_APP_EXPORT BreathControlSection : public QWidget {
    Q_OBJECT
public:
    explicit BreathControlSection(BreathControlSectionConfig config, QWidget *parent = nullptr,
                                  ui::KitTime time = ui::KitTime::system());
    ~BreathControlSection() override;

    const BreathControlSectionConfig &config() const { return m_config; }
    void setConfig(BreathControlSectionConfig config);
    // Ready and not busy.
    bool controlsEnabled() const { return m_config.ready && !m_config.busy; }

protected:
    bool event(QEvent *event) override;

private:
    void sync();
    void syncLevel();

    BreathControlSectionConfig m_config;
    ui::KitTime m_time;
    ui::VeskSegmentedControl *m_level = nullptr;
    ui::KitText *m_custom = nullptr;
    QWidget *m_scanBlock = nullptr;
    ScanProgressBar *m_progress = nullptr;
    ui::KitText *m_status = nullptr;
    QWidget *m_cancelBox = nullptr;
    ui::VeskButton *m_cancel = nullptr;
    ui::KitText *m_cancelled = nullptr;
    ui::KitText *m_error = nullptr;
    QWidget *m_retryBox = nullptr;
    ui::VeskButton *m_retry = nullptr;
    ui::KitText *m_none = nullptr;
    QWidget *m_navigator = nullptr;
    ui::VeskIconButton *m_previous = nullptr;
    ui::VeskButton *m_current = nullptr;
    ui::VeskIconButton *m_next = nullptr;
};

// The thin bar of a running scan: the progress, or a sliding band while
// there is none.
class CORVANE_APP_EXPORT ScanProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ScanProgressBar(QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~ScanProgressBar() override;
    void setProgress(std::optional<double> progress);
    std::optional<double> progress() const { return m_progress; }
    bool isMoving() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void syncMotion();
    std::optional<double> m_progress;
    class Motion;
    std::unique_ptr<Motion> m_motion;
};

// "Likely breath candidate, reduced" and the like.
QString breathMarkerLabel(const BreathOccurrence &breath);

// The tag at a breath in the transcript: 24 by 20 with the wind icon.
class CORVANE_APP_EXPORT BreathTranscriptMarker : public QWidget {
    Q_OBJECT
public:
    BreathTranscriptMarker(BreathOccurrence breath, bool selected, QWidget *parent = nullptr);
    const BreathOccurrence &breath() const { return m_breath; }
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return QSize(24, 20); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BreathOccurrence m_breath;
    bool m_selected;
};

// One item of the review toolbar: whether it acts, and what its tooltip says.
struct BreathReviewItemRule {
    bool enabled = false;
    QString tooltip;
    bool operator==(const BreathReviewItemRule &) const = default;
};
struct BreathReviewRules {
    BreathReviewItemRule preview, reduce, reduceLength, reset, keep;
    bool operator==(const BreathReviewRules &) const = default;
};
// The rules of the five items for `breath`, given whether the popover acts at all.
CORVANE_APP_EXPORT BreathReviewRules breathReviewRules(const BreathOccurrence &breath, bool enabled);
// "-24 dB · 180 ms", "-23.5 dB · 96 ms".
CORVANE_APP_EXPORT QString breathReadout(const BreathOccurrence &breath);

// The toolbar popover for one breath: preview and the single-breath
// treatments, the loudness and length, and the session's breath error. While a
// treatment replaces the breath list it keeps showing, disabled, the breath it
// last found.
class CORVANE_APP_EXPORT BreathReviewPopover : public QWidget {
    Q_OBJECT
public:
    BreathReviewPopover(BreathOccurrence breath, TranscriptEditCubit &session, QWidget *parent = nullptr,
                        ui::KitTime time = ui::KitTime::system());
    ~BreathReviewPopover() override;

    // New inputs: another breath or another session forgets the remembered one.
    void setInputs(BreathOccurrence breath, TranscriptEditCubit &session);
    const std::optional<BreathOccurrence> &shownBreath() const { return m_shown; }
    bool actsNow() const { return m_enabled; }
    ui::PopoverToolbar *toolbar() const { return m_toolbar; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void listen();

    BreathOccurrence m_breath;
    QPointer<TranscriptEditCubit> m_session;
    ui::KitTime m_time;
    std::optional<BreathOccurrence> m_remembered;
    std::optional<BreathOccurrence> m_shown;
    bool m_enabled = false;
    QMetaObject::Connection m_listening;
    ui::PopoverToolbar *m_toolbar = nullptr;
    ui::KitText *m_readout = nullptr;
    ui::KitText *m_error = nullptr;
    QWidget *m_errorBox = nullptr;
};

// ---- breaths in the transcript ---------------------------------------------

// A breath's engine position as the transcript counts it; positions past
// the signed range stay at its end.
CORVANE_APP_EXPORT qint64 breathTranscriptIndex(uint64_t stateIndex);
// One marker per breath the session shows, in its order: the breath's tag
// (selected while its review is open) and its review popover.
CORVANE_APP_EXPORT QList<ui::TranscriptUnitAnnotation> breathAnnotations(TranscriptEditCubit &session,
                                                                          ui::KitTime time = ui::KitTime::system());
// The breath the transcript must open for review: the selected one while
// the review is open, else none.
CORVANE_APP_EXPORT std::optional<ui::TranscriptAnnotationTarget> breathAnnotationTarget(const TranscriptEditState &state);
// The breath a marker stands for: the first of all the session's breaths
// with the marker's position, unit and id.
CORVANE_APP_EXPORT std::optional<BreathOccurrence> breathOfAnnotation(const TranscriptEditState &state,
                                                                      const ui::TranscriptAnnotationTarget &target);

} // namespace corvane
