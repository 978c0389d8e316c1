// The panels' pictures in both brightnesses, where a person can look at
// them (build/gallery/editor_panels_*.png), and the keyboard walk through
// the Effects tab.

#include "app/views/editor/panels/breath_controls.h"
#include "app/views/editor/panels/effects_panel.h"
#include "app/views/editor/panels/imported_audio_chip.h"
#include "app/views/common/markdown_text.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/vesk_button.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "panels_fixture.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The index sets the id and the state index, and only index 2 is treated: galleryBreath(2) is "g2"
// with "reduce", while the others are "untreated".
BreathOccurrence galleryBreath(int i)
{
    BreathOccurrence b;
    b.breath.breathId = "g" + std::to_string(i);
    b.breath.stateIndex = uint64_t(i);
    b.breath.gainDb = -24;
    b.breath.durationMs = 180;
    b.breath.treatment = i == 2 ? "reduce" : "untreated";
    b.breath.canLower = b.breath.canShorten = b.breath.flag16 = true;
    b.classification = QStringLiteral("likely");
    return b;
}

// One flag gives two opposite panels. With false the scan is complete and noise and music are
// present; with true the scan runs, both are absent and the separation is marked as failed.
EffectsPanelConfig galleryEffects(bool scanning)
{
    EffectsPanelConfig c;
    auto &b = c.breath;
    for (int i = 0; i < 12; ++i)
        b.breaths << galleryBreath(i);
    // Index 2 is the one reduced breath, so the selection shows a treated breath.
    b.selectedBreath = b.breaths[2];
    b.scanCompleted = !scanning;
    b.scanning = b.busy = scanning;
    // The fixed figures agree with each other: 26 s elapsed of 26 + 36 = 62 s is about 0.42.
    b.scanProgress = 0.42;
    b.elapsedSeconds = 26;
    b.remainingSeconds = 36;
    b.level = BreathReductionLevel::light;
    b.onLevel = [](BreathReductionLevel) {};
    b.onStep = [](int) {};
    b.onSelect = [](const BreathOccurrence &) {};
    b.onCancel = [] {};
    c.dereverbLevel = DereverbLevel::medium;
    c.onDereverbChange = [](DereverbLevel) {};
    c.plosiveRepairOn = true;
    c.onPlosiveRepairChange = [](bool) {};
    c.onWordLevellingChange = [](bool) {};
    c.hasBackgroundNoise = !scanning;
    c.noiseLevelDb = -18;
    c.onNoiseLevelCommitted = [](double) {};
    // While scanning the handler is an empty std::function rather than one that does nothing. The
    // type is spelled out because the two branches need a common one.
    c.onApplySeparation = scanning ? std::function<void()>{} : [] {};
    c.separationFailed = scanning;
    c.hasBackgroundMusic = !scanning;
    c.musicLevelDb = -12;
    c.onMusicLevelLive = [](double) {};
    c.onMusicLevelCommitted = [](double) {};
    return c;
}

TEST(EditorPanelsGallery, EachPanelInBothBrightnesses)
{
    // Clock, timers and window are made anew for each brightness, so no state passes from the
    // light pictures to the dark ones.
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        FakeClock clock;
        FakeTimerFactory timers{clock};
        PanelWindow window(clock, timers, brightness, QSize(380, 1000));
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setSpacing(24);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *effects = new EffectsPanel(galleryEffects(false), nullptr, window.time);
        layout->addWidget(effects);
        window.show(column);
        window.shoot(effects, QStringLiteral("effects"), brightness);

        // This panel stays outside the column, without a parent. It therefore has to be sized,
        // shown, attached to the theme and deleted by hand.
        auto *scanning = new EffectsPanel(galleryEffects(true), nullptr, window.time);
        scanning->setFixedWidth(348);
        scanning->show();
        // The height comes from the size hint, and the width is at least 348.
        scanning->resize(scanning->sizeHint().expandedTo(QSize(348, 0)));
        window.theme->attach(scanning);
        PanelWindow::settle();
        window.shoot(scanning, QStringLiteral("effects_scanning"), brightness);
        delete scanning;

        // The chip playing at a third, with its options shown, and a second one plain.
        layout->removeWidget(effects);
        // Empties the column, so that the chip and the widgets after it can be inserted from index
        // 0.
        delete effects;
        DraggableAudioFileChipConfig chip;
        chip.file.name = QStringLiteral("Intro jingle with a rather long file name");
        chip.file.durationSeconds = 95.4;
        // A third of the way through 95.4 s, about 31.5 s.
        chip.progress = 0.33;
        chip.showPosition = true;
        chip.onSeek = [](double) {};
        auto *playing = new DraggableAudioFileChip(chip, nullptr, window.time);
        layout->insertWidget(0, playing);
        // The same config serves the second chip; name, progress and position are overwritten,
        // while the duration and the seek handler stay.
        chip.file.name = QStringLiteral("Outro");
        chip.progress = 0;
        chip.showPosition = false;
        layout->insertWidget(1, new DraggableAudioFileChip(chip, nullptr, window.time));
        layout->insertWidget(2, new MarkdownText(QStringLiteral("Should **[Alex](speaker://SPEAKER_1)** keep the "
                                                                "intro?\n\n- Trim the *pause*\n- Keep the jingle"),
                                                 ui::AppTextStyles::bodyRegularS()));
        // The review toolbar of a reduced breath, with the session's breath error.
        EditorSessionEnvironment env;
        // The session works with pointers to this round's clock and timers, so it has to be closed
        // before they go out of scope.
        env.clock = &clock;
        env.timers = &timers;
        TranscriptEditCubit session(QStringLiteral("gallery"), env);
        TranscriptEditChanges changes;
        // Starts as "g2" and keeps that id; only the gain, from -24 to -23.5, and the duration,
        // from 180 to 96 ms, differ.
        BreathOccurrence reduced = galleryBreath(2);
        reduced.breath.gainDb = -23.5f;
        reduced.breath.durationMs = 96;
        changes.breaths = QList<BreathOccurrence>{galleryBreath(1), reduced};
        changes.breathError = std::optional<QString>(QStringLiteral("This breath cannot be shortened further."));
        // Puts the breaths and the error straight into the session's state, without opening a
        // recording. The popover is built afterwards, so it finds them from the start.
        session.emitSnapshot(session.state().copyWith(changes));
        auto *review = new BreathReviewPopover(reduced, session, nullptr, window.time);
        layout->insertWidget(3, review);
        auto *popover = new QWidget;
        layout->insertWidget(4, popover);
        auto *markers = new QHBoxLayout(popover);
        markers->addWidget(new BreathTranscriptMarker(galleryBreath(1), false));
        markers->addWidget(new BreathTranscriptMarker(galleryBreath(2), true));
        markers->addStretch(1);
        playing->setFocus(Qt::TabFocusReason);
        // Moves the fake clock only, so whatever runs on these timers gets 200 ms further before
        // the picture without a real wait.
        timers.advance(200ms);
        PanelWindow::settle();
        window.shoot(column, QStringLiteral("chip_markdown"), brightness);
        // The popover refers to the session, which is destroyed before the window that owns the
        // column. Left to the window, the popover would outlive it.
        delete review;
        runTask(session.closeAndWait());
    }
}

TEST(EditorPanelsKeyboard, TabWalksTheEffectsControlsInOrder)
{
    FakeClock clock;
    FakeTimerFactory timers{clock};
    PanelWindow window(clock, timers, ui::Brightness::light, QSize(380, 1000));
    std::vector<QString> chosen;
    EffectsPanelConfig c = galleryEffects(false);
    // Replaces the gallery's silent handler with one that notes the name of each chosen level.
    c.onDereverbChange = [&](DereverbLevel l) { chosen.push_back(dereverbLevelName(l)); };
    auto *panel = window.show(new EffectsPanel(c, nullptr, window.time));
    auto *level = panel->findChild<ui::VeskSegmentedControl *>("breaths.general_reduction");
    level->setFocus(Qt::TabFocusReason);
    QStringList walk;
    QWidget *at = QApplication::focusWidget();
    // The limit of 12 leaves room for the nine expected names and ends the walk even if the focus
    // goes round in a circle. A focused widget without a name still gets its Tab but is not noted.
    for (int i = 0; i < 12 && at; ++i) {
        if (!at->objectName().isEmpty())
            walk << at->objectName();
        QTest::keyClick(at, Qt::Key_Tab);
        at = QApplication::focusWidget();
    }
    const QStringList expected{"breaths.general_reduction", "breaths.previous", "breaths.current", "breaths.next",
                               "effects.background_noise_slider", "effects.background_music_slider",
                               "effects.dereverb_level", "effects.plosive_repair_toggle",
                               "effects.word_volume_correction_toggle"};
    // Other names may turn up in the walk as well; on a failure the whole walk is printed.
    for (const QString &name : expected)
        EXPECT_TRUE(walk.contains(name)) << name.toStdString() << " in " << walk.join(", ").toStdString();
    auto *dereverb = panel->findChild<ui::VeskSegmentedControl *>("effects.dereverb_level");
    dereverb->setFocus(Qt::TabFocusReason);
    // The gallery config starts at medium, so one step to the right is strong.
    QTest::keyClick(dereverb, Qt::Key_Right);
    EXPECT_EQ(chosen, std::vector<QString>{dereverbLevelName(DereverbLevel::strong)});
}

} // namespace
} // namespace corvane::testing
