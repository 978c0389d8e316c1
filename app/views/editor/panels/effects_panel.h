#pragma once

// The Effects tab: breath control, the background-noise and background-music
// levels, room reverb reduction, plosive repair and word levelling.
// EffectsPanel is the layout and knows nothing of the session; it reports
// through callbacks. VeskpodcastEffectsPanel follows an editing session and
// wires each control to the session operation that applies it.

#include "app/app_export.h"
#include "app/state/recording/transcript_edit_types.h"
#include "app/views/editor/panels/breath_controls.h"
#include "editor_ui/views/control_support.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

class TranscriptEditCubit;
struct ScanAnchorKey;
struct TranscriptEditState;
namespace ui {
class ControlSlider;
class KitText;
class VeskButton;
class VeskSegmentedControl;
} // namespace ui

struct EffectsPanelConfig {
    BreathControlSectionConfig breath;
    DereverbLevel dereverbLevel = DereverbLevel::off;
    std::function<void(DereverbLevel)> onDereverbChange;
    bool dereverbBusy = false;
    bool plosiveRepairOn = false;
    std::function<void(bool)> onPlosiveRepairChange;
    bool plosiveRepairBusy = false;
    bool wordLevellingOn = false;
    std::function<void(bool)> onWordLevellingChange;
    bool wordLevellingBusy = false;
    bool hasBackgroundNoise = false;
    double noiseLevelDb = 0;
    std::function<void()> onApplySeparation; // none: "Apply Separation" is disabled
    std::function<void(double)> onNoiseLevelCommitted;
    // The last separation failed: said under the separation button.
    bool separationFailed = false;
    bool hasBackgroundMusic = false;
    double musicLevelDb = 0;
    std::function<void(double)> onMusicLevelLive;
    std::function<void(double)> onMusicLevelCommitted;
};

// The text shown when a separation failed.
CORVANE_APP_EXPORT QString separationFailedText();

// A background level: -60..+6 dB in steps of 0.5 on the decibel curve. It
// shows its own value while it is moved, so the session's updates never
// overwrite a drag; a new level from the owner shows once no drag runs.
class BackgroundLevelLever : public QWidget {
    Q_OBJECT
public:
    enum class Kind { noise, music };
    struct Callbacks {
        std::function<void(double)> onLive; // the music lever only
        std::function<void(double)> onCommitted;
    };

    BackgroundLevelLever(Kind kind, double inputDb, Callbacks callbacks, QWidget *parent = nullptr,
                         ui::KitTime time = ui::KitTime::system());
    // A new input level and callbacks from the owner's rebuild.
    void setInput(double inputDb, Callbacks callbacks);
    double shownDb() const { return m_db; }
    bool isDragging() const { return m_dragging; }
    ui::ControlSlider *slider() const { return m_slider; }

private:
    void setShownDb(double db);
    Kind m_kind;
    double m_db;
    double m_input;
    bool m_dragging = false;
    Callbacks m_callbacks;
    ui::ControlSlider *m_slider = nullptr;
};

class CORVANE_APP_EXPORT EffectsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int blockGap = 24;

    explicit EffectsPanel(EffectsPanelConfig config, QWidget *parent = nullptr,
                          ui::KitTime time = ui::KitTime::system());
    ~EffectsPanel() override;

    const EffectsPanelConfig &config() const { return m_config; }
    void setConfig(EffectsPanelConfig config);

    BreathControlSection *breathSection() const { return m_breath; }
    BackgroundLevelLever *noiseLever() const { return m_noiseLever; }
    BackgroundLevelLever *musicLever() const { return m_musicLever; }

protected:
    bool event(QEvent *event) override;

private:
    void sync();
    void syncSegments();

    EffectsPanelConfig m_config;
    ui::KitTime m_time;
    BreathControlSection *m_breath = nullptr;
    BackgroundLevelLever *m_noiseLever = nullptr;
    ui::VeskButton *m_applySeparation = nullptr;
    ui::KitText *m_separationError = nullptr;
    BackgroundLevelLever *m_musicLever = nullptr;
    ui::KitText *m_musicEmpty = nullptr;
    ui::VeskSegmentedControl *m_dereverb = nullptr;
    ui::VeskSegmentedControl *m_plosive = nullptr;
    ui::VeskSegmentedControl *m_wordLevelling = nullptr;
};

// What the Effects tab reads from the session: a new snapshot rebuilds the
// panel only when one of these changed.
struct CORVANE_APP_EXPORT EffectsPanelInputs {
    QList<BreathOccurrence> breaths;
    std::optional<BreathOccurrence> selectedBreath;
    bool breathScanCompleted = false;
    std::optional<double> breathScanProgress;
    int breathScanElapsedSeconds = 0;
    std::optional<int> breathScanRemainingSeconds;
    bool breathScanCancelling = false, breathScanCancelled = false, breathScanFailed = false;
    std::optional<QString> breathError;
    BreathReductionLevel breathReductionLevel = BreathReductionLevel::off;
    bool isAnalyzingAudio = false, isLoading = false, isImporting = false;
    DereverbLevel dereverbLevel = DereverbLevel::off;
    bool plosiveRepairEnabled = false, wordVolumeCorrectionEnabled = false;
    std::optional<BusyReason> busyReason;
    bool isBusy = false;
    bool hasSeparatedMusicClips = false, lastSeparationFoundNoMusic = false, hasBackgroundNoise = false;
    double backgroundNoiseGlobalDb = 0, backgroundMusicGlobalDb = 0;
    std::optional<QString> separationError;
    bool operator==(const EffectsPanelInputs &) const = default;

    static EffectsPanelInputs of(const TranscriptEditState &state);
};

// The Effects tab of an editing session. `scanAnchor` (owned by the editor
// page, may be null) receives the box around "Cancel scan".
class CORVANE_APP_EXPORT VeskpodcastEffectsPanel : public QWidget {
    Q_OBJECT
public:
    VeskpodcastEffectsPanel(TranscriptEditCubit &session, ScanAnchorKey *scanAnchor, QWidget *parent = nullptr,
                            ui::KitTime time = ui::KitTime::system());
    ~VeskpodcastEffectsPanel() override;

    EffectsPanel *panel() const { return m_panel; }
    int rebuildCount() const { return m_rebuilds; }

private:
    void follow(const TranscriptEditState &state);
    EffectsPanelConfig configFor(const TranscriptEditState &state);

    QPointer<TranscriptEditCubit> m_session;
    ScanAnchorKey *m_scanAnchor;
    EffectsPanel *m_panel = nullptr;
    std::optional<EffectsPanelInputs> m_inputs;
    int m_rebuilds = 0;
};

} // namespace corvane
