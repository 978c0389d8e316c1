/*
 * Builds the Effects tab in two layers: one lays out controls from a plain config, the other feeds
 * it from an editing session. Session state is copied into an inputs record, compared with the
 * last one, turned into a config and pushed down into the existing widgets, so controls are
 * updated rather than recreated. User actions travel the other way through callbacks held in the
 * config, and their effect becomes visible when the session publishes a new state. Both the layout
 * panel and the level sliders look up their callbacks at the moment of use, because each new
 * config replaces them.
 */
#include "app/views/editor/panels/effects_panel.h"

#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_breaths.h"
#include "app/state/recording/session_source_effects.h"
#include "app/state/recording/session_clips.h"
#include "app/views/editor/panels/effects_section_header.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/db_curve.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/vesk_button.h"

#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

// Both limits serve twice, as the slider's range and as the clamp in setShownDb, so the two cannot
// drift apart.
constexpr double leverMinDb = -60;
constexpr double leverMaxDb = 6;

// The returned block belongs to `parent`, and the layout handed back through `column` belongs to
// the block. Widgets added to that layout are therefore reparented to the block, which is why
// callers can create them with a null parent. A null `key` leaves the block without an object
// name.
QWidget *effectsBlock(const char *key, QWidget *parent, QVBoxLayout **column)
{
    auto *block = new QWidget(parent);
    if (key)
        block->setObjectName(QString::fromUtf8(key));
    *column = new QVBoxLayout(block);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(12);
    return block;
}

// Sets only the options and the callback. The selected value and the colours are missing until
// paintSegments supplies them, so a control made here needs a sync before it is shown.
ui::VeskSegmentedControl *effectsSegments(const char *key, std::vector<ui::SegmentOption> options,
                                          std::function<void(const QVariant &)> onChanged, QWidget *parent,
                                          ui::KitTime time)
{
    ui::VeskSegmentedControlConfig c;
    c.options = std::move(options);
    c.onChanged = std::move(onChanged);
    auto *control = new ui::VeskSegmentedControl(std::move(c), parent, time);
    control->setObjectName(QString::fromUtf8(key));
    return control;
}

// Starts from the control's present config so that the options and the callback survive; only the
// value and colours are replaced. `value` has to carry the same type as the option values: an int
// for the reverb levels, a bool for the Off/On pairs.
void paintSegments(ui::VeskSegmentedControl *control, const QVariant &value, const ui::AppColorsExt &set)
{
    ui::VeskSegmentedControlConfig c = control->config();
    c.value = value;
    c.selectedColor = set.segmentedSelectedBg();
    c.backgroundColor = set.segmentedTrackBg();
    c.selectedTextColor = set.textPrimary;
    c.textColor = set.textSecondary;
    control->setConfig(std::move(c));
}

// The option values are real bools, which lets the callbacks read the choice with toBool() and
// lets the config's bool be passed straight in as the selected value.
std::vector<ui::SegmentOption> offOn()
{
    return {{false, QStringLiteral("Off"), true}, {true, QStringLiteral("On"), true}};
}

// Used for the first construction and again on each sync. Since the button receives a whole new
// config every time, its fixed look is kept in this one place.
ui::VeskButtonConfig applySeparationConfig(std::function<void()> onPressed)
{
    ui::VeskButtonConfig c;
    c.icon = QStringLiteral("assets/icons/icon_sparkle_plain.svg");
    c.label = QStringLiteral("Apply Separation");
    c.variant = ui::ButtonVariant::outlined;
    c.size = ui::ButtonSize::medium;
    c.fullWidth = true;
    c.onPressed = std::move(onPressed);
    return c;
}

} // namespace

QString separationFailedText()
{
    return QStringLiteral("Separation didn't complete. Try again.");
}

// ---- BackgroundLevelLever ---------------------------------------------------

BackgroundLevelLever::BackgroundLevelLever(Kind kind, double inputDb, Callbacks callbacks, QWidget *parent,
                                           ui::KitTime time)
    : QWidget(parent), m_kind(kind), m_db(inputDb), m_input(inputDb), m_callbacks(std::move(callbacks))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    ui::ControlSliderConfig c;
    c.min = leverMinDb;
    c.max = leverMaxDb;
    c.step = 0.5;
    c.unit = QStringLiteral("dB");
    c.curve = ui::DbCurve::standard();
    const bool noise = kind == Kind::noise;
    c.semanticLabel = noise ? QStringLiteral("Background noise level") : QStringLiteral("Background music level");
    // Only the noise slider gets a notch, placed at 0 dB, the level that leaves the separated
    // noise unchanged in gain.
    if (noise) {
        c.showNotch = true;
        c.notchValue = 0;
    }
    // From here until onChangeEnd, setInput stores what the owner sends but does not move the
    // slider.
    c.onChangeStart = [this](double) { m_dragging = true; };
    // Each movement is written back through setShownDb, so m_db and the slider's config follow the
    // drag. Only the music lever reports these intermediate values; the noise lever stays silent
    // until the drag ends.
    c.onChanged = [this](double db) {
        setShownDb(db);
        if (m_kind == Kind::music && m_callbacks.onLive) {
            // The function is copied before the call because it may lead back to setInput, which
            // replaces m_callbacks. Calling the member directly could then destroy the function
            // while it is still running.
            const auto live = m_callbacks.onLive;
            live(db);
        }
    };
    // The drag flag is cleared before the commit is reported, so if the owner answers within that
    // call with a different level, setInput can already show it.
    c.onChangeEnd = [this](double db) {
        m_dragging = false;
        setShownDb(db);
        if (m_callbacks.onCommitted) {
            const auto committed = m_callbacks.onCommitted;
            committed(db);
        }
    };
    m_slider = new ui::ControlSlider(std::move(c), time.clock, time.timers, this);
    m_slider->setObjectName(noise ? QStringLiteral("effects.background_noise_slider")
                                  : QStringLiteral("effects.background_music_slider"));
    column->addWidget(m_slider);
    // Has to come after m_slider is assigned, since setShownDb reads the slider's config. It also
    // gives the slider its first value, which the config above leaves unset.
    setShownDb(m_db);
}

// Compares with the last input, not with the shown value. With an input of -20 and a drag released
// at -12, a rebuild that still says -20 counts as unchanged and leaves -12 on display; a later
// input of -12 differs from -20 and is shown. The callbacks are replaced in every case, even
// during a drag.
void BackgroundLevelLever::setInput(double inputDb, Callbacks callbacks)
{
    m_callbacks = std::move(callbacks);
    const bool changed = inputDb != m_input;
    m_input = inputDb;
    if (changed && !m_dragging)
        setShownDb(inputDb);
}

// m_db keeps the level as given, while the slider gets it limited to its range: for 10 dB
// shownDb() returns 10 and the slider stands at 6; for -80 it stands at -60. Copying the slider's
// config first preserves its callbacks, label and curve.
void BackgroundLevelLever::setShownDb(double db)
{
    m_db = db;
    ui::ControlSliderConfig c = m_slider->config();
    c.value = std::clamp(db, leverMinDb, leverMaxDb);
    m_slider->setConfig(std::move(c));
}

// ---- EffectsPanel -------------------------------------------------------------

EffectsPanel::EffectsPanel(EffectsPanelConfig config, QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("effects.panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(blockGap);

    // The breath block gets its config here and again from the sync() that ends this constructor.
    m_breath = new BreathControlSection(m_config.breath, this, time);
    column->addWidget(m_breath);

    QVBoxLayout *noise = nullptr;
    column->addWidget(effectsBlock("effects.background_noise_section", this, &noise));
    noise->addWidget(new EffectsSectionHeader(
        QStringLiteral("assets/icons/icon_volume_leveling.svg"), QStringLiteral("Background noise levelling"),
        QStringLiteral("Sets how loud the separated background noise sits under your speech."), nullptr, time));
    // Created with empty callbacks; sync() installs the real ones through setInput. The music
    // lever below is set up the same way.
    m_noiseLever = new BackgroundLevelLever(BackgroundLevelLever::Kind::noise, m_config.noiseLevelDb, {}, nullptr,
                                            time);
    noise->addWidget(m_noiseLever);
    m_applySeparation = new ui::VeskButton(applySeparationConfig({}), nullptr, time);
    m_applySeparation->setObjectName(QStringLiteral("effects.reduce_background_noise_button"));
    noise->addWidget(m_applySeparation);
    // The text never changes, so sync() only has to switch its visibility. The colour is given as
    // a function of the theme's colours rather than as a fixed value.
    m_separationError = new ui::KitText(
        separationFailedText(),
        [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyRegularS(s.destructive); },
        ui::KitText::Mode::wrapped);
    m_separationError->setObjectName(QStringLiteral("effects.separation_error"));
    noise->addWidget(m_separationError);

    QVBoxLayout *music = nullptr;
    column->addWidget(effectsBlock("effects.background_music_section", this, &music));
    music->addWidget(new EffectsSectionHeader(
        QStringLiteral("assets/icons/icon_music_note.svg"), QStringLiteral("Background music levelling"),
        QStringLiteral("Sets the level of all background music at once. For one section, use its timeline clip."),
        nullptr, time));
    m_musicLever = new BackgroundLevelLever(BackgroundLevelLever::Kind::music, m_config.musicLevelDb, {}, nullptr,
                                            time);
    music->addWidget(m_musicLever);
    // Takes the music lever's place while there is no background music; sync() shows exactly one
    // of the two.
    m_musicEmpty = new ui::KitText(
        QStringLiteral("There's no background music in this recording yet."),
        [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyRegularS(s.textSecondary); },
        ui::KitText::Mode::wrapped);
    m_musicEmpty->setObjectName(QStringLiteral("effects.background_music_empty"));
    music->addWidget(m_musicEmpty);

    QVBoxLayout *reverb = nullptr;
    column->addWidget(effectsBlock("effects.room_reverb_section", this, &reverb));
    reverb->addWidget(new EffectsSectionHeader(
        QStringLiteral("assets/icons/icon_sea_waves.svg"), QStringLiteral("Room reverb reduction"),
        QStringLiteral("Soften hollow, or boxy room sound to make voices clearer and more focused."), nullptr, time));
    // The levels are stored as ints because the option values are variants; the callback casts the
    // int back to DereverbLevel, and syncSegments passes the current level as an int too.
    m_dereverb = effectsSegments("effects.dereverb_level",
                                 {{int(DereverbLevel::off), QStringLiteral("Off"), true},
                                  {int(DereverbLevel::light), QStringLiteral("Light"), true},
                                  {int(DereverbLevel::medium), QStringLiteral("Medium"), true},
                                  {int(DereverbLevel::strong), QStringLiteral("Strong"), true}},
                                 [this](const QVariant &v) {
                                     // Read from m_config at click time, so the check follows the
                                     // latest config and not the one present at construction.
                                     // While this effect is being prepared, a click is dropped,
                                     // not queued.
                                     if (m_config.dereverbBusy || !m_config.onDereverbChange)
                                         return;
                                     // A local copy, because the callback can change the session
                                     // and so bring a new config into setConfig, which would
                                     // replace the very function being run. The two toggles below
                                     // and the separation button do the same.
                                     const auto callback = m_config.onDereverbChange;
                                     callback(DereverbLevel(v.toInt()));
                                 },
                                 nullptr, time);
    reverb->addWidget(m_dereverb);

    QVBoxLayout *plosive = nullptr;
    column->addWidget(effectsBlock("effects.plosive_repair_section", this, &plosive));
    plosive->addWidget(new EffectsSectionHeader(
        QStringLiteral("assets/icons/icon_headphone.svg"), QStringLiteral("Plosive repair"),
        QStringLiteral("Soften harsh \"p\" and \"b\" pops so speech sounds smoother and more even."), nullptr, time));
    m_plosive = effectsSegments("effects.plosive_repair_toggle", offOn(),
                                [this](const QVariant &v) {
                                    // Depends on the plosive repair's own busy flag only; work on
                                    // another effect does not block this toggle here.
                                    if (m_config.plosiveRepairBusy || !m_config.onPlosiveRepairChange)
                                        return;
                                    const auto callback = m_config.onPlosiveRepairChange;
                                    callback(v.toBool());
                                },
                                nullptr, time);
    plosive->addWidget(m_plosive);

    QVBoxLayout *levelling = nullptr;
    column->addWidget(effectsBlock("effects.word_levelling_section", this, &levelling));
    levelling->addWidget(new EffectsSectionHeader(
        QStringLiteral("assets/icons/icon_volume_full.svg"), QStringLiteral("Word Leveling"),
        QStringLiteral("Balances the volume of each word for clearer, more even speech."), nullptr, time));
    m_wordLevelling = effectsSegments("effects.word_volume_correction_toggle", offOn(),
                                      [this](const QVariant &v) {
                                          if (m_config.wordLevellingBusy || !m_config.onWordLevellingChange)
                                              return;
                                          const auto callback = m_config.onWordLevellingChange;
                                          callback(v.toBool());
                                      },
                                      nullptr, time);
    levelling->addWidget(m_wordLevelling);
    // Takes up the spare height below the last block, so the blocks stay together at the top with
    // their fixed gap.
    column->addStretch(1);
    // Must stay last: it touches every control created above, and it supplies the values, colours,
    // callbacks and visibility they still lack.
    sync();
}

EffectsPanel::~EffectsPanel() = default;

// The config is replaced as a whole, not merged. A field the caller leaves out falls back to its
// default, so an omitted callback makes its control stop reporting.
void EffectsPanel::setConfig(EffectsPanelConfig config)
{
    m_config = std::move(config);
    sync();
}

// The segment colours and the disabled button colour are copied into the controls' configs as
// plain values, so they would stay those of the old theme without another sync. The event is still
// passed on to QWidget afterwards.
bool EffectsPanel::event(QEvent *event)
{
    // The colours come from the theme the panel sits under.
    if (event->type() == ui::ThemeChangeEvent::type() || event->type() == QEvent::Show
        || event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        sync();
    return QWidget::event(event);
}

void EffectsPanel::syncSegments()
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    paintSegments(m_dereverb, int(m_config.dereverbLevel), set);
    paintSegments(m_plosive, m_config.plosiveRepairOn, set);
    paintSegments(m_wordLevelling, m_config.wordLevellingOn, set);
}

// Brings every control in line with m_config. It can be repeated at any time, as it only sets
// state and creates no widgets.
void EffectsPanel::sync()
{
    const EffectsPanelConfig &c = m_config;
    m_breath->setConfig(c.breath);

    // The separation: the lever once noise exists, else the button that makes it.
    m_noiseLever->setVisible(c.hasBackgroundNoise);
    // The first callback, the live one, is left empty because the noise level is reported only at
    // the end of a drag.
    m_noiseLever->setInput(c.noiseLevelDb, {{}, c.onNoiseLevelCommitted});
    m_applySeparation->setVisible(!c.hasBackgroundNoise);
    std::function<void()> apply;
    // The button gets a press handler only if the config has one. The handler looks the callback
    // up again when pressed, so it uses the current config and does nothing if the callback has
    // gone since.
    if (c.onApplySeparation) {
        apply = [this] {
            if (!m_config.onApplySeparation)
                return;
            const auto callback = m_config.onApplySeparation;
            callback();
        };
    }
    ui::VeskButtonConfig button = applySeparationConfig(std::move(apply));
    // The text colour has to be set by hand for the disabled state; with a callback present, the
    // freshly made config keeps its default colour.
    if (!c.onApplySeparation)
        button.foregroundColor = ui::AppColorsContext::colors(this).textDisabled;
    m_applySeparation->setConfig(std::move(button));
    // The message belongs to the button, so it is hidden along with it: once noise exists, a
    // failed later separation is not reported here.
    m_separationError->setVisible(c.separationFailed && !c.hasBackgroundNoise);

    m_musicLever->setVisible(c.hasBackgroundMusic);
    m_musicLever->setInput(c.musicLevelDb, {c.onMusicLevelLive, c.onMusicLevelCommitted});
    m_musicEmpty->setVisible(!c.hasBackgroundMusic);
    syncSegments();
}

// ---- VeskpodcastEffectsPanel -------------------------------------------------

EffectsPanelInputs EffectsPanelInputs::of(const TranscriptEditState &s)
{
    // Every state field that configFor uses has to be copied here as well. If one were left out, a
    // change in that field alone would compare as equal in follow() and the panel would go on
    // showing the old value.
    EffectsPanelInputs i;
    i.breaths = s.breaths;
    i.selectedBreath = s.selectedBreath;
    i.breathScanCompleted = s.breathScanCompleted;
    i.breathScanProgress = s.breathScanProgress;
    i.breathScanElapsedSeconds = s.breathScanElapsedSeconds;
    i.breathScanRemainingSeconds = s.breathScanRemainingSeconds;
    i.breathScanCancelling = s.breathScanCancelling;
    i.breathScanCancelled = s.breathScanCancelled;
    i.breathScanFailed = s.breathScanFailed;
    i.breathError = s.breathError;
    i.breathReductionLevel = s.breathReductionLevel;
    i.isAnalyzingAudio = s.isAnalyzingAudio;
    i.isLoading = s.isLoading;
    i.isImporting = s.isImporting;
    i.dereverbLevel = s.dereverbLevel;
    i.plosiveRepairEnabled = s.plosiveRepairEnabled;
    i.wordVolumeCorrectionEnabled = s.wordVolumeCorrectionEnabled;
    i.busyReason = s.busyReason;
    i.isBusy = s.isBusy;
    i.hasSeparatedMusicClips = s.hasSeparatedMusicClips;
    i.lastSeparationFoundNoMusic = s.lastSeparationFoundNoMusic;
    i.hasBackgroundNoise = s.hasBackgroundNoise;
    i.backgroundNoiseGlobalDb = s.backgroundNoiseGlobalDb;
    i.backgroundMusicGlobalDb = s.backgroundMusicGlobalDb;
    i.separationError = s.separationError;
    return i;
}

VeskpodcastEffectsPanel::VeskpodcastEffectsPanel(TranscriptEditCubit &session, ScanAnchorKey *scanAnchor,
                                                 QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_session(&session), m_scanAnchor(scanAnchor)
{
    setObjectName(QStringLiteral("effects.tab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Taken from the same state as the first config and before listening starts, so the first
    // comparison in follow() is against what the panel really shows.
    m_inputs = EffectsPanelInputs::of(session.state());
    m_panel = new EffectsPanel(configFor(session.state()), this, time);
    column->addWidget(m_panel);
    session.listen(this, [this](const TranscriptEditState &s) { follow(s); });
}

VeskpodcastEffectsPanel::~VeskpodcastEffectsPanel() = default;

void VeskpodcastEffectsPanel::follow(const TranscriptEditState &state)
{
    EffectsPanelInputs inputs = EffectsPanelInputs::of(state);
    // Skips states that differ only in things the tab does not use. During a scan, elapsed seconds
    // going from 4 to 5 is a difference and does update the panel.
    if (m_inputs == inputs)
        return;
    m_inputs = std::move(inputs);
    // Counts updates after construction; the initial build is not included, so it starts at 0.
    ++m_rebuilds;
    m_panel->setConfig(configFor(state));
}

EffectsPanelConfig VeskpodcastEffectsPanel::configFor(const TranscriptEditState &s)
{
    // The callbacks hold this guarded pointer instead of a reference. Should the session be
    // destroyed while the panel still exists, the pointer becomes null and the callbacks do
    // nothing.
    const QPointer<TranscriptEditCubit> session = m_session;
    // The session's calls are not awaited; their results are the state's.
    const auto on = [session](auto call) {
        // Adapts a call on the session to whatever signature the config field has. For example,
        // onStep(-1) arrives with args holding -1 and runs call(*session, -1). Arguments are taken
        // by value, so a breath passed by reference is copied before the session can change its
        // list.
        return [session, call](auto... args) {
            if (session)
                call(*session, args...);
        };
    };
    EffectsPanelConfig c;
    BreathControlSectionConfig &b = c.breath;
    b.breaths = s.visibleBreaths();
    b.selectedBreath = s.selectedBreath;
    b.scanCompleted = s.breathScanCompleted;
    // True for any running job, whereas `scanning` below is true only when that job is the breath
    // scan. With no busy reason set, the comparison gives false.
    b.busy = s.isBusy;
    b.scanning = s.busyReason == BusyReason::scanningBreaths;
    b.scanProgress = s.breathScanProgress;
    b.elapsedSeconds = s.breathScanElapsedSeconds;
    b.remainingSeconds = s.breathScanRemainingSeconds;
    b.cancelling = s.breathScanCancelling;
    b.cancelled = s.breathScanCancelled;
    b.failed = s.breathScanFailed;
    b.onCancel = on([](TranscriptEditCubit &t) { t.breathsArea().requestBreathScanCancel(); });
    b.anchorKey = m_scanAnchor;
    // All three conditions must be over; any one of them keeps the breath controls disabled even
    // when the session is not busy.
    b.ready = !s.isLoading && !s.isImporting && !s.isAnalyzingAudio;
    b.errorText = s.breathError;
    b.level = s.breathReductionLevel;
    b.onLevel = on([](TranscriptEditCubit &t, BreathReductionLevel level) { t.breathsArea().setBreathReduction(level); });
    b.onScan = on([](TranscriptEditCubit &t) { t.breathsArea().scanBreaths(); });
    b.onSelect = on([](TranscriptEditCubit &t, const BreathOccurrence &breath) { t.breathsArea().selectBreath(breath); });
    b.onStep = on([](TranscriptEditCubit &t, int delta) { t.breathsArea().stepBreath(delta); });

    c.dereverbLevel = s.dereverbLevel;
    c.onDereverbChange = on([](TranscriptEditCubit &t, DereverbLevel level) { t.sourceEffects().setDereverbLevel(level); });
    // Narrower than isBusy on purpose of the check in the panel: only preparing this same effect
    // makes its clicks be dropped. The two toggles below follow the same pattern with their own
    // reasons.
    c.dereverbBusy = s.busyReason == BusyReason::preparingDereverb;
    c.plosiveRepairOn = s.plosiveRepairEnabled;
    c.onPlosiveRepairChange = on([](TranscriptEditCubit &t, bool enabled) { t.sourceEffects().setPlosiveRepairEnabled(enabled); });
    c.plosiveRepairBusy = s.busyReason == BusyReason::preparingPlosiveRepair;
    c.wordLevellingOn = s.wordVolumeCorrectionEnabled;
    c.onWordLevellingChange =
        on([](TranscriptEditCubit &t, bool enabled) { t.sourceEffects().setWordVolumeCorrectionEnabled(enabled); });
    c.wordLevellingBusy = s.busyReason == BusyReason::correctingWordVolume;
    c.hasBackgroundNoise = s.hasBackgroundNoise;
    c.noiseLevelDb = s.backgroundNoiseGlobalDb;
    // Leaving the callback empty is how the button is disabled during any job. When isBusy changes
    // back, the inputs differ, and the next config brings the callback in again.
    if (!s.isBusy)
        c.onApplySeparation = on([](TranscriptEditCubit &t) { t.clips().applySeparation(); });
    c.onNoiseLevelCommitted = on([](TranscriptEditCubit &t, double db) { t.clips().setBackgroundNoiseGlobalDb(db); });
    // Only the presence of an error matters; its own text is not shown, the panel uses the fixed
    // message from separationFailedText().
    c.separationFailed = s.separationError.has_value();
    c.hasBackgroundMusic = s.hasSeparatedMusicClips;
    c.musicLevelDb = s.backgroundMusicGlobalDb;
    // The live call runs for each movement of the music slider, the committed one once when the
    // drag ends, so the session can tell a passing value from the final one.
    c.onMusicLevelLive = on([](TranscriptEditCubit &t, double db) { t.clips().setBackgroundMusicGlobalDbLive(db); });
    c.onMusicLevelCommitted =
        on([](TranscriptEditCubit &t, double db) { t.clips().setBackgroundMusicGlobalDb(db); });
    return c;
}

} // namespace corvane
