// The Effects tab: the two levers (live and committed levels), the choices
// ignored while their render runs, the separation button and its failure,
// and the tab over a real session switching to the levers once separated.

#include "app/views/editor/panels/effects_panel.h"
#include "app/views/editor/panels/effects_section_header.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/vesk_button.h"
#include "panels_fixture.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Drags a slider's handle from one fraction of its track to another in steps.
void dragSlider(ui::ControlSlider *slider, std::initializer_list<double> fractions,
                const std::function<void()> &between = {})
{
    // The track rect is taken in the slider's own coordinates, and a fraction f lands at left +
    // width × f on its centre line. It is read once, before the press, so every point of the drag
    // uses the same geometry even if `between` changes the panel.
    const QRectF track = slider->trackRect();
    const auto at = [&](double f) { return QPointF(track.left() + track.width() * f, track.center().y()); };
    // The first fraction is the press and the rest are moves, so the list must hold at least one
    // value: it is dereferenced without a check. {0.3, 0.4, 0.5} presses at 0.3, moves twice and
    // releases at 0.5.
    auto it = fractions.begin();
    press(slider, at(*it));
    QPointF last = at(*it);
    for (++it; it != fractions.end(); ++it) {
        last = at(*it);
        moveTo(slider, last);
        // Runs after each move and before the release, so checks made here see the slider in
        // mid-drag.
        if (between)
            between();
    }
    // Releasing at the last point reached keeps the release from adding a movement of its own,
    // which the tests rely on when they count live levels.
    release(slider, last);
}

// Clicks the middle of one segment. The rect comes from the control, so the helper holds for any
// number or width of segments.
void chooseSegment(ui::VeskSegmentedControl *control, int index)
{
    click(control, control->segmentRect(index).center());
}

class EffectsPanelTest : public ::testing::Test {
protected:
    // A config whose callbacks write to the fixture's lists, so a test can tell what the panel
    // asked for and how often. The callbacks capture `this`, so a config must not be used after
    // its fixture. The noise lever gets a commit callback only, the music lever a live one as
    // well.
    EffectsPanelConfig recorded()
    {
        EffectsPanelConfig c;
        c.onDereverbChange = [this](DereverbLevel l) { calls << QStringLiteral("dereverb %1").arg(int(l)); };
        // The bool is formatted as a number, so switching on is recorded as "plosive 1".
        c.onPlosiveRepairChange = [this](bool on) { calls << QStringLiteral("plosive %1").arg(on); };
        c.onWordLevellingChange = [this](bool on) { calls << QStringLiteral("levelling %1").arg(on); };
        c.onApplySeparation = [this] { calls << QStringLiteral("separate"); };
        c.onNoiseLevelCommitted = [this](double db) { noiseCommits.push_back(db); };
        c.onMusicLevelLive = [this](double db) { musicLive.push_back(db); };
        c.onMusicLevelCommitted = [this](double db) { musicCommits.push_back(db); };
        return c;
    }
    EffectsPanel *showPanel(EffectsPanelConfig config)
    {
        return window.show(new EffectsPanel(std::move(config), nullptr, window.time));
    }

    // Declaration order matters here: the timers are built from the clock and the window from
    // both, and members are constructed in the order they are declared.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    PanelWindow window{clock, timers};
    QStringList calls;
    std::vector<double> noiseCommits, musicLive, musicCommits;
};

TEST_F(EffectsPanelTest, TheMusicLeverSendsLiveLevelsAndOneCommitTheNoiseLeverOnlyItsRelease)
{
    EffectsPanelConfig c = recorded();
    // Both flags are needed for the panel to show its two levers in place of the button and the
    // empty line.
    c.hasBackgroundNoise = c.hasBackgroundMusic = true;
    c.noiseLevelDb = -10;
    c.musicLevelDb = -20;
    auto *panel = showPanel(c);

    dragSlider(panel->noiseLever()->slider(), {0.3, 0.4, 0.5},
               [&] { EXPECT_TRUE(noiseCommits.empty()) << "nothing is sent while the noise lever moves"; });
    ASSERT_EQ(noiseCommits.size(), 1u);
    // Compared with the level on display after the release, so what is sent and what the user
    // reads cannot drift apart.
    EXPECT_EQ(noiseCommits.front(), panel->noiseLever()->shownDb());

    // The session's own updates during the drag do not move the lever.
    dragSlider(panel->musicLever()->slider(), {0.2, 0.3, 0.45}, [&] {
        // Each update echoes the last live level shifted by 7 dB. The shift is what gives the
        // check its force: a lever that took over the incoming level would show a value 7 dB away
        // from the one it last sent.
        EffectsPanelConfig update = c;
        update.musicLevelDb = musicLive.empty() ? -20 : musicLive.back();
        update.musicLevelDb += 7;
        panel->setConfig(update);
        EXPECT_TRUE(panel->musicLever()->isDragging());
        EXPECT_EQ(panel->musicLever()->shownDb(), musicLive.back());
    });
    // Fractions 0.2, 0.3 and 0.45 give three live levels. The release sends no further live level,
    // only the commit.
    EXPECT_EQ(musicLive.size(), 3u) << "press and two moves";
    ASSERT_EQ(musicCommits.size(), 1u);
    EXPECT_EQ(musicCommits.front(), musicLive.back());
    // The fractions rise from left to right, so the levels must not fall along the way.
    EXPECT_TRUE(std::is_sorted(musicLive.begin(), musicLive.end()));

    // A level set elsewhere shows up; below the range it shows at -60.
    c.musicLevelDb = -70;
    // `c` itself was never changed by the updates above, so this differs from the first config in
    // the music level alone. With the drag over, the lever accepts it, and the commit count stays
    // at 1 because a level that comes in is not sent back out.
    panel->setConfig(c);
    EXPECT_EQ(panel->musicLever()->slider()->config().value, -60);
    EXPECT_EQ(musicCommits.size(), 1u);
    EXPECT_TRUE(panel->noiseLever()->slider()->config().showNotch);
    EXPECT_EQ(panel->noiseLever()->slider()->config().notchValue, std::optional<double>(0));
    EXPECT_FALSE(panel->musicLever()->slider()->config().showNotch);
}

TEST_F(EffectsPanelTest, ChoicesAreIgnoredWhileTheirOwnRenderRuns)
{
    // One row per control: the object name to find it by, the change that marks its render as
    // running, the segment to click and the call expected from that click.
    struct Case {
        const char *control;
        std::function<void(EffectsPanelConfig &)> busy;
        int segment;
        QString call;
    };
    const Case cases[] = {
        {"effects.dereverb_level", [](auto &c) { c.dereverbBusy = true; }, 3, "dereverb 3"},
        {"effects.plosive_repair_toggle", [](auto &c) { c.plosiveRepairBusy = true; }, 1, "plosive 1"},
        {"effects.word_volume_correction_toggle", [](auto &c) { c.wordLevellingBusy = true; }, 1, "levelling 1"},
    };
    EffectsPanelConfig c = recorded();
    auto *panel = showPanel(c);
    // Each control gets the same click twice, first busy and then free. The second click proves
    // that the first was ignored because of the flag and not because it missed its target.
    for (const Case &k : cases) {
        auto *control = panel->findChild<ui::VeskSegmentedControl *>(k.control);
        ASSERT_NE(control, nullptr) << k.control;
        // The flag is set on a fresh copy, so only the control under test is busy. `control` was
        // looked up before the config changes and is used after them, so the panel has to update
        // its controls in place rather than replace them.
        EffectsPanelConfig busy = c;
        k.busy(busy);
        panel->setConfig(busy);
        chooseSegment(control, k.segment);
        EXPECT_TRUE(calls.isEmpty()) << k.control;
        panel->setConfig(c);
        chooseSegment(control, k.segment);
        EXPECT_EQ(calls, QStringList{k.call});
        // The next row expects an empty list after its busy click.
        calls.clear();
    }
}

TEST_F(EffectsPanelTest, BeforeSeparationTheButtonAndTheEmptyMusicLineShowAndAFailureIsSaid)
{
    EffectsPanelConfig c = recorded();
    auto *panel = showPanel(c);
    auto *button = panel->findChild<ui::VeskButton *>("effects.reduce_background_noise_button");
    auto *empty = panel->findChild<ui::KitText *>("effects.background_music_empty");
    auto *failure = panel->findChild<ui::KitText *>("effects.separation_error");
    ASSERT_TRUE(button && empty && failure);
    EXPECT_TRUE(button->isVisible() && empty->isVisible());
    EXPECT_EQ(empty->text(), "There's no background music in this recording yet.");
    // The levers exist before separation and are merely hidden, which is why they can be asked for
    // their visibility at this point.
    EXPECT_FALSE(panel->noiseLever()->isVisible() || panel->musicLever()->isVisible());
    EXPECT_FALSE(failure->isVisible());
    clickCentre(button);
    EXPECT_EQ(calls, QStringList{"separate"});

    // An empty callback is how the config says that separation cannot be started now; there is no
    // flag for it. The button turns disabled, and the click below leaves the count at the one call
    // already recorded.
    c.onApplySeparation = {}; // busy
    c.separationFailed = true;
    panel->setConfig(c);
    EXPECT_TRUE(button->config().isDisabled());
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text(), separationFailedText());
    clickCentre(button);
    EXPECT_EQ(calls.size(), 1);

    // `separationFailed` is still true here. Once both parts exist, the levers replace the button,
    // the empty line and the failure text together, so an old failure does not linger beside
    // working levers.
    c.hasBackgroundNoise = c.hasBackgroundMusic = true;
    panel->setConfig(c);
    EXPECT_FALSE(button->isVisible() || empty->isVisible() || failure->isVisible());
    EXPECT_TRUE(panel->noiseLever()->isVisible() && panel->musicLever()->isVisible());
}

TEST_F(EffectsPanelTest, SectionHeadersTellTheirDescriptionOnHover)
{
    auto *panel = showPanel(recorded());
    QStringList titles;
    for (auto *header : panel->findChildren<EffectsSectionHeader *>()) {
        titles << header->title();
        // A header has a tooltip exactly when it has a description, so code that reaches for
        // tooltip() must first know there is one.
        EXPECT_EQ(header->tooltip() != nullptr, header->description().has_value());
    }
    // The lists are compared in order, so moving a section in the panel fails here just as
    // renaming one does.
    EXPECT_EQ(titles, (QStringList{"Breath control", "Background noise levelling", "Background music levelling",
                                   "Room reverb reduction", "Plosive repair", "Word Leveling"}));

    // The description shows above its row (below when there is no room), 16 px from it.
    EffectsSectionHeader *described = nullptr;
    for (auto *header : panel->findChildren<EffectsSectionHeader *>())
        if (header->description() && !described)
            described = header;
    ASSERT_NE(described, nullptr);
    // The enter event is sent by hand with local, window and global positions, so the hover does
    // not depend on where the real pointer is. Advancing the fake timers then lets the tooltip's
    // delay pass without waiting.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), described->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(described, &enter);
    timers.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(described->tooltip()->isShowing());
    ui::KitTooltip *bubble = described->tooltip()->bubble();
    // Bubble and row are both mapped into the window's coordinates, since their own rects start
    // from different origins and could not be compared.
    const QRect box = bubble->bubbleRect().translated(bubble->mapTo(window.window.get(), QPoint(0, 0)));
    const QRect row(described->mapTo(window.window.get(), QPoint(0, 0)), described->size());
    // QRect::bottom() is the last row inside the rect, one less than top + height, hence the + 1.
    // With a row starting at 100 and a bubble from 54 that is 30 high, bottom() is 83 and the gap
    // is 100 − 84 = 16. The condition picks the formula for a bubble below or above.
    EXPECT_EQ(box.top() > row.top() ? box.top() - (row.bottom() + 1) : row.top() - (box.bottom() + 1), 16);
}

// ---- against a real session --------------------------------------------------

// Fails the music separation in the engine.
class FailingSeparationHandle final : public ObservedHandle {
public:
    using ObservedHandle::ObservedHandle;
    QCoro::Task<engine::AuthoringResult> authorMusicSeparation(uint64_t, uint64_t) override
    {
        throw engine::EngineError("separation model unavailable");
        // Never reached, but it makes the function a coroutine. The exception is then kept in the
        // task and thrown where the task is awaited, as an engine failure would be, instead of
        // escaping from the call itself.
        co_return {};
    }
};

// The engine answers "no background noise" until its detectors have run,
// and they run on their own thread from the import on: a refresh may find
// the hiss before anyone asked for separation, and the tab then rightly opens
// on the noise lever. This handle gives the engine's answer only once
// separation has waited for the detectors, so the tab opens as it does while
// they still run.
class DetectorsPendingHandle final : public ObservedHandle {
public:
    using ObservedHandle::ObservedHandle;
    QCoro::Task<std::optional<engine::DetectorRunResult>> awaitDetectors() override
    {
        auto waiting = ObservedHandle::awaitDetectors();
        auto result = co_await std::move(waiting);
        // Set only after the engine's result has arrived. If the wait throws, the flag stays false
        // and the noise remains unreported.
        m_detectorsAwaited = true;
        co_return result;
    }
    QCoro::Task<bool> hasBackgroundNoise() override
    {
        auto asking = ObservedHandle::hasBackgroundNoise();
        const bool found = co_await std::move(asking);
        // The engine is asked every time and only its "yes" is held back: found but not yet
        // awaited gives false, and a "no" passes through unchanged.
        co_return found && m_detectorsAwaited;
    }

private:
    bool m_detectorsAwaited = false;
};

// A recording with music at its end and a steady hiss under everything.
class EffectsTabTest : public ProcessingTest {
protected:
    static void SetUpTestSuite()
    {
        // Static functions are not virtual, so this one hides the base version and has to call it
        // by name.
        ProcessingTest::SetUpTestSuite();
        fx::RecordingSpec spec;
        spec.backgroundNoise = true;
        const fx::Recording recording = fx::makeRecording(spec);
        fx::writeAudio(recording, fx::Format::Wav24, path("speech.wav").toStdString());
        fx::writeTranscript(recording, path("speech.json").toStdString());
    }
    // Opens with the engine's detectors, which separation waits for; until
    // it has, the session sees no background noise.
    void openWithDetectors()
    {
        const QString model = projectDir() + "/model.onnx";
        // Opening for writing creates the file, and the temporary QFile closes it at the end of
        // the statement. The import thus gets the path of a file that exists but is empty.
        QFile(model).open(QIODevice::WriteOnly);
        auto [real, files] = runTask(engine::VeskEditorHandle::importRecording(
            path("speech.wav").toStdString(), path("speech.json").toStdString(),
            (projectDir() + "/rec-1").toStdString(), model.toStdString(),
            std::string("5f0c2a8e-1111-4c1a-9a0b-1234567890ab"), std::string("rec-1")));
        // The wrapper must be in the session before the refresh below. A refresh through the bare
        // handle could already find the hiss and open the tab on the noise lever.
        m_handle = std::make_shared<DetectorsPendingHandle>(real, m_calls);
        m_session->setEngineHandle(m_handle);
        const auto active = runTask(m_handle->getActiveCommitId());
        // The refresh needs the active commit's id, or nullopt when the project has none.
        runTask(m_session->refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
    }
    // Call this before separationButton(), which looks the button up through `m_tab`.
    VeskpodcastEffectsPanel *showTab()
    {
        m_tab = m_window->show(new VeskpodcastEffectsPanel(*m_session, &m_anchor, nullptr, m_window->time));
        return m_tab;
    }
    ui::VeskButton *separationButton() const
    {
        return m_tab->findChild<ui::VeskButton *>("effects.reduce_background_noise_button");
    }
    // Lets the session work, moving fake time on, until `done`.
    bool advanceUntil(const std::function<bool()> &done)
    {
        return waitUntil([&] {
            // Time moves before the condition is read, on every check. Work that waits for a fake
            // timer gets its turn while the engine's own work goes on in real time.
            m_timers.advance(100ms);
            return done();
        });
    }
    void TearDown() override
    {
        // The window goes before the base fixture is torn down, because the tab inside it was
        // given the session by reference. `m_tab` must not be used after this.
        m_window.reset();
        ProcessingTest::TearDown();
    }

    std::unique_ptr<PanelWindow> m_window = std::make_unique<PanelWindow>(m_clock, m_timers);
    // The tab holds this by address. As a later member it would be destroyed before `m_window`, so
    // it is the reset in TearDown that lets it outlive the tab.
    ScanAnchorKey m_anchor;
    VeskpodcastEffectsPanel *m_tab = nullptr;
};

TEST_F(EffectsTabTest, ApplySeparationSwitchesBothSectionsToTheirLevers)
{
    openWithDetectors();
    showTab();
    ASSERT_TRUE(separationButton()->isVisible());
    // Without this starting point the levers below could be there for reasons other than the
    // click.
    ASSERT_FALSE(state().hasBackgroundNoise || state().hasSeparatedMusicClips);
    clickCentre(separationButton());
    ASSERT_TRUE(advanceUntil([&] { return state().hasBackgroundNoise && state().hasSeparatedMusicClips; }));
    // The flags can be set before the noise level has been asked for, so the test waits for that
    // read too before comparing levels.
    ASSERT_TRUE(advanceUntil([&] { return count("getBackgroundNoiseGlobalDb") > 0; }));
    PanelWindow::settle();
    EXPECT_TRUE(m_tab->panel()->noiseLever()->isVisible());
    EXPECT_TRUE(m_tab->panel()->musicLever()->isVisible());
    EXPECT_FALSE(separationButton()->isVisible());
    EXPECT_FALSE(m_tab->findChild<ui::KitText *>("effects.background_music_empty")->isVisible());
    EXPECT_EQ(m_tab->panel()->noiseLever()->shownDb(), state().backgroundNoiseGlobalDb);

    // Moving the music lever reaches the session live and once at the end.
    dragSlider(m_tab->panel()->musicLever()->slider(), {0.2, 0.3, 0.35});
    // The commit travels through the session to the engine, so it is awaited. It comes after the
    // live levels, whose count can then be checked exactly.
    ASSERT_TRUE(advanceUntil([&] { return count("setAllMusicClipsGainDb") == 1; }));
    EXPECT_EQ(count("setAllMusicClipsGainDbLive"), 3) << "press and two moves";
    EXPECT_EQ(state().backgroundMusicGlobalDb, m_tab->panel()->musicLever()->shownDb());
}

TEST_F(EffectsTabTest, AFailedSeparationIsShownAndTheButtonStays)
{
    const auto observed = std::static_pointer_cast<ObservedHandle>(open());
    // Wraps the inner handle rather than the observed one, so that calls do not pass through two
    // observers sharing `m_calls`. The swap happens before the tab is shown, so the tab only meets
    // the failing engine.
    auto failing = std::make_shared<FailingSeparationHandle>(observed->inner(), m_calls);
    m_session->setEngineHandle(failing);
    m_handle = failing;
    showTab();
    clickCentre(separationButton());
    ASSERT_TRUE(advanceUntil([&] { return state().separationError.has_value(); }));
    PanelWindow::settle();
    auto *failure = m_tab->findChild<ui::KitText *>("effects.separation_error");
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_TRUE(separationButton()->isVisible());
    EXPECT_FALSE(separationButton()->config().isDisabled()) << "the user can try again";
}

TEST_F(EffectsTabTest, TheTabRebuildsOnlyForTheStateItShows)
{
    openScripted();
    showTab();
    // Showing the tab may itself rebuild it, so the count is taken as a baseline and only
    // differences are checked.
    const int rebuilds = m_tab->rebuildCount();
    TranscriptEditChanges c;
    c.currentPosition = 2.5;
    m_session->emitSnapshot(state().copyWith(c));
    EXPECT_EQ(m_tab->rebuildCount(), rebuilds);
    // Cleared so that the second snapshot changes the noise level and nothing else. The playback
    // position moves constantly during playback, and a rebuild for each step would be wasted work.
    c = {};
    c.backgroundNoiseGlobalDb = -12.0;
    m_session->emitSnapshot(state().copyWith(c));
    EXPECT_EQ(m_tab->rebuildCount(), rebuilds + 1);
}

} // namespace
} // namespace corvane::testing
