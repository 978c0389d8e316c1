// The imported-audio chip: its duration label, seeking and scrubbing, the
// drag of the file, the volume popover, the delete confirmation, a chip too
// narrow for controls, and the chip the editor page builds from a paragraph.

#include "app/views/editor/panels/imported_audio_chip.h"
#include "editor_ui/panels/channel_gain_popup.h"
#include "editor_ui/transcript/transcript_drop_placement.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_button.h"
#include "panels_fixture.h"

#include <QDrag>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class ImportChipTest : public ::testing::Test {
protected:
    // The drag runner is static and outlives a test, while the one set below captures that test's
    // locals by reference. Clearing it keeps a later drag from calling into a finished test.
    void TearDown() override { DraggableAudioFileChip::setDragRunnerForTesting({}); }

    // A chip 406 wide, so the fraction at x is (x − 3) / 400.
    DraggableAudioFileChip *showChip(DraggableAudioFileChipConfig config, int width = 406)
    {
        auto *chip = new DraggableAudioFileChip(std::move(config), nullptr, window.time);
        chip->setFixedWidth(width);
        return window.show(chip);
    }
    // A chip with all its callbacks recorded. Numbers go to a list per callback, while plain
    // notices share `events`, so their order can be checked as well.
    DraggableAudioFileChipConfig recorded(double duration = 120)
    {
        DraggableAudioFileChipConfig c;
        c.file.id = QStringLiteral("7");
        c.file.name = QStringLiteral("Intro jingle");
        c.file.unitId = 7;
        c.file.durationSeconds = duration;
        c.onSeek = [this](double f) { seeks.push_back(f); };
        c.onScrub = [this](double f) { scrubs.push_back(f); };
        c.onDragStarted = [this] { events << QStringLiteral("started"); };
        c.onDragEnded = [this] { events << QStringLiteral("ended"); };
        c.onDelete = [this] { events << QStringLiteral("deleted"); };
        c.gainDb = -4;
        c.onGainLive = [this](double db) { live.push_back(db); };
        c.onGainFinal = [this](double db) { finals.push_back(db); };
        c.onGainPreviewEnd = [this] { events << QStringLiteral("preview ended"); };
        return c;
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    PanelWindow window{clock, timers};
    std::vector<double> seeks, scrubs, live, finals;
    QStringList events;
};

TEST(ImportChipTexts, DurationLabelsAndFractions)
{
    struct Label {
        std::optional<double> duration;
        bool showPosition;
        double progress;
        std::optional<QString> expected;
    };
    // Seconds are rounded and hours are never split off: 59.6 becomes 60 and reads 1:00, and
    // 4503.2 becomes 4503 = 75 × 60 + 3 and reads 75:03. With the position shown, 0.5 × 120 = 60
    // gives 1:00 / 2:00. A zero, negative or missing duration has no label at all.
    const Label labels[] = {
        {59.6, false, 0, QStringLiteral("1:00")},
        {3599, false, 0, QStringLiteral("59:59")},
        {3600, false, 0, QStringLiteral("60:00")},
        {4503.2, false, 0, QStringLiteral("75:03")},
        {120, true, 0.5, QStringLiteral("1:00 / 2:00")},
        {0, false, 0, std::nullopt},
        {-3, true, 0.5, std::nullopt},
        {std::nullopt, false, 0, std::nullopt},
    };
    for (const Label &l : labels)
        EXPECT_EQ(importDurationLabel(l.duration, l.showPosition, l.progress), l.expected)
            << l.duration.value_or(-99);

    struct Fraction {
        double x, width;
        std::optional<double> expected;
    };
    // The usable track is the width less 3 px on each side, so 203 in 406 is 200 / 400 = 0.5.
    // Points beside the track are clamped to 0 or 1. At a width of 6 or less no track is left, and
    // the answer is nullopt rather than a division by zero or by a negative width.
    const Fraction fractions[] = {{0, 406, 0.0},   {3, 406, 0.0},     {203, 406, 0.5},
                                  {900, 406, 1.0}, {3, 6, std::nullopt}, {0, 2, std::nullopt}};
    for (const Fraction &f : fractions)
        EXPECT_EQ(chipFractionAt(f.x, f.width), f.expected) << f.x << " in " << f.width;
}

TEST_F(ImportChipTest, TapsSeekAndAHorizontalDragScrubsThenLandsWherePlaybackStopped)
{
    DraggableAudioFileChipConfig c = recorded();
    c.progress = 0.1;
    auto *chip = showChip(c);
    // The outer taps fall in the 3 px margins: x = 1 would give −2 / 400 and x = 405.5 would give
    // 402.5 / 400, so both depend on the clamping.
    click(chip, {1, 20});
    click(chip, {203, 20});
    click(chip, {405.5, 20});
    EXPECT_EQ(seeks, (std::vector<double>{0.0, 0.5, 1.0}));
    seeks.clear();

    press(chip, {103, 20});
    // 50 px across against 2 px down makes this a scrub and not a drag of the file. The first
    // value is (153 − 3) / 400 = 0.375; the press alone reports nothing.
    moveTo(chip, {153, 22});
    EXPECT_TRUE(chip->isScrubbing());
    EXPECT_EQ(chip->cursor().shape(), Qt::ClosedHandCursor);
    moveTo(chip, {203, 22});
    EXPECT_EQ(scrubs, (std::vector<double>{0.375, 0.5}));
    EXPECT_EQ(chip->shownProgress(), 0.5) << "the fill follows the scrub";
    ASSERT_TRUE(chip->progressRect());
    // Half of the 400 px track.
    EXPECT_DOUBLE_EQ(chip->progressRect()->width(), 200);
    EXPECT_TRUE(seeks.empty()) << "nothing seeks while scrubbing";
    // The release turns the last scrubbed fraction into a single seek. The chip then drops its own
    // fraction and shows the config's progress until a new config arrives.
    release(chip, {203, 22});
    EXPECT_EQ(seeks, (std::vector<double>{0.5}));
    EXPECT_FALSE(chip->isScrubbing());
    EXPECT_FALSE(chip->scrubFraction());
    EXPECT_EQ(chip->cursor().shape(), Qt::ArrowCursor);
    EXPECT_DOUBLE_EQ(chip->shownProgress(), 0.1) << "back to the given progress";
    EXPECT_TRUE(events.isEmpty()) << "a horizontal drag never moves the file";
}

TEST_F(ImportChipTest, NoControlsActOnAChipSixWideOrNarrowerNorWithoutADuration)
{
    // At 6 the track has no width and at 4 it would be negative. Neither gives a fraction, so taps
    // and horizontal drags have nothing to report, even when the pointer travels far outside the
    // chip.
    for (const int width : {6, 4}) {
        auto *chip = showChip(recorded(), width);
        click(chip, {3, 20});
        press(chip, {1, 20});
        moveTo(chip, {5, 20});
        moveTo(chip, {40, 20});
        release(chip, {40, 20});
        EXPECT_TRUE(seeks.empty() && scrubs.empty()) << width;
        EXPECT_FALSE(chip->isScrubbing());
    }
    DraggableAudioFileChipConfig silent = recorded(0);
    silent.file.durationSeconds.reset();
    // The callbacks are emptied along with the duration, so the click also shows that the chip
    // copes with having no seek callback.
    silent.onSeek = {};
    silent.onScrub = {};
    auto *chip = showChip(silent);
    EXPECT_FALSE(chip->durationLabel());
    click(chip, {203, 20});
    EXPECT_TRUE(seeks.empty());
}

TEST_F(ImportChipTest, AVerticalMovementOrTheGripperDragsTheFileAndTheEndIsAlwaysReported)
{
    auto *chip = showChip(recorded());
    // What the drag looked like from inside. The chip's state is back to normal once the move
    // returns, so it has to be sampled while the runner is active.
    struct Seen {
        QByteArray payload;
        bool dragging = false;
        double opacity = 1;
    };
    std::vector<Seen> drags;
    // The runner stands in for the system's drag loop, which would block the test waiting for a
    // real pointer. It returns without a drop, as a refused drag does.
    DraggableAudioFileChip::setDragRunnerForTesting([&](QDrag &drag) {
        Seen seen;
        seen.payload = drag.mimeData()->data(ui::importChipMimeType());
        seen.dragging = chip->isDragging();
        // The chip fades when a drag begins; moving fake time on by 120 ms lets the fade reach 0.3
        // before the opacity is read.
        timers.advance(120ms);
        seen.opacity = chip->opacity();
        EXPECT_FALSE(drag.pixmap().isNull()) << "the preview goes under the pointer";
        drags.push_back(seen);
        // The drop is refused: nothing accepts it.
    });
    press(chip, {200, 10});
    // 2 px across and 20 px down: mostly vertical, so the file is dragged and nothing is scrubbed.
    moveTo(chip, {202, 30});
    release(chip, {202, 30});
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_TRUE(drags[0].dragging);
    EXPECT_NEAR(drags[0].opacity, 0.3, 1e-9);
    const QJsonObject file = QJsonDocument::fromJson(drags[0].payload).object();
    // The unit id travels as a string. A JSON number is read as a double, which cannot hold every
    // 64-bit id exactly, and toString() would return an empty string for a number.
    EXPECT_EQ(file.value("unitId").toString(), "7");
    EXPECT_EQ(file.value("name").toString(), "Intro jingle");
    EXPECT_EQ(events, (QStringList{"started", "ended"}));
    EXPECT_FALSE(chip->isDragging());
    EXPECT_TRUE(seeks.empty() && scrubs.empty());
    // The way back to full opacity is animated too and needs its own 120 ms.
    timers.advance(120ms);
    EXPECT_DOUBLE_EQ(chip->opacity(), 1.0);

    QWidget *gripper = chip->gripper();
    press(gripper, {12, 12});
    // The same sideways movement on the chip's body would scrub. The drag begins and ends inside
    // this one move, so both events are there without a release.
    moveTo(gripper, {40, 12}); // sideways: the gripper drags in any direction
    EXPECT_EQ(drags.size(), 2u);
    EXPECT_EQ(events, (QStringList{"started", "ended", "started", "ended"}));
}

TEST_F(ImportChipTest, TheVolumePopoverStartsAtTheGainAndReportsLiveFinalAndDismiss)
{
    auto *chip = showChip(recorded());
    QTest::mouseMove(chip, QPoint(200, 20));
    // Tab as the reason marks the focus as coming from the keyboard; Return on the chip then opens
    // the options.
    chip->setFocus(Qt::TabFocusReason);
    timers.advance(200ms);
    ASSERT_TRUE(chip->optionsButton()->isVisible()) << "the keyboard reaches the options";
    QTest::keyClick(chip, Qt::Key_Return);
    PanelWindow::settle();
    QStringList rows;
    for (auto *row : window.window->findChildren<ui::ActionRow *>())
        rows << row->item().label;
    EXPECT_EQ(rows, (QStringList{"Adjust", "Delete"}));
    // The options are closed first, so that the volume popover is the only one open when it is
    // looked up and later dismissed.
    ui::PickerPopover::dismissAll();
    PanelWindow::settle();

    chip->openGainPopover();
    PanelWindow::settle();
    auto *popup = window.window->findChild<ui::ChannelGainPopup *>();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->config().title, "Imported audio");
    EXPECT_EQ(popup->shownDb(), -4);
    ui::ControlSlider *slider = popup->slider();
    const QRectF track = slider->trackRect();
    press(slider, {track.left() + track.width() * 0.3, track.center().y()});
    moveTo(slider, {track.left() + track.width() * 0.5, track.center().y()});
    release(slider, {track.left() + track.width() * 0.5, track.center().y()});
    // The press and the move each send a live level. The release adds the one final level, equal
    // to the last live one.
    EXPECT_GE(live.size(), 2u);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals.front(), live.back());
    // Letting go of the slider does not end the preview; only closing the popover does, and
    // exactly once.
    EXPECT_FALSE(events.contains("preview ended"));
    ui::PickerPopover::dismissAll();
    PanelWindow::settle();
    EXPECT_EQ(events.count("preview ended"), 1);
}

TEST_F(ImportChipTest, DeletingAsksFirstAndOnlyAConfirmedAnswerWithTheChipStillThereDeletes)
{
    auto *chip = showChip(recorded());
    // Only opens the question and returns. The answer comes later through the window, which is why
    // the chip can be gone by then.
    chip->confirmDelete();
    PanelWindow::settle();
    auto *modal = window.window->findChild<ui::ConfirmationModal *>();
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->config().title, "Delete imported audio?");
    EXPECT_EQ(modal->config().description,
              "\"Intro jingle\" will be removed from this podcast. You can undo it straight after.");
    EXPECT_EQ(modal->config().actionText, std::optional<QString>("Delete"));
    EXPECT_TRUE(modal->config().isDestructive);
    window.answer(false);
    EXPECT_FALSE(events.contains("deleted"));

    chip->confirmDelete();
    PanelWindow::settle();
    window.answer(true);
    EXPECT_EQ(events.count("deleted"), 1);

    chip->confirmDelete();
    PanelWindow::settle();
    // The question is still open when its chip is deleted. The confirmed answer must then find no
    // chip to act for, so the count stays at the 1 from the round before.
    delete chip;
    window.answer(true);
    EXPECT_EQ(events.count("deleted"), 1) << "a chip that is gone deletes nothing";
}

TEST(ImportChipInputsTest, AParagraphGivesTheFileTimesAndUnitOfItsFirstWord)
{
    ui::TranscriptSegment s;
    s.index = 4;
    s.startMs = 2000;
    s.endMs = 5500;
    s.isImported = true;
    s.importFilename = QStringLiteral("Sting");
    ui::TranscriptWord w;
    w.stateIndex = 9;
    w.unitId = 41;
    w.gainDb = -3;
    s.words = {w};
    ImportChipInputs in = importChipInputs(s);
    // The id is the first word's unit, 41, not the paragraph's index, 4. Times go from
    // milliseconds to seconds: 5500 − 2000 gives 3.5, and the start is 2.0.
    EXPECT_EQ(in.file.id, "41");
    EXPECT_EQ(in.file.name, "Sting");
    EXPECT_EQ(in.file.unitId, std::optional<quint64>(41));
    EXPECT_EQ(in.file.durationSeconds, std::optional<double>(3.5));
    EXPECT_EQ(in.start, 2.0);
    EXPECT_EQ(in.stateIndex, std::optional<qint64>(9));
    EXPECT_EQ(in.gainDb, -3);

    s.words.front().stateIndex = -1;
    in = importChipInputs(s);
    EXPECT_FALSE(in.stateIndex) << "a negative index addresses nothing";
    // The word still carries −3, but without a state index there is no word whose volume could be
    // set, so the gain falls back to 0.
    EXPECT_EQ(in.gainDb, 0);

    // With no words there is no unit, and the paragraph's index serves as the id. A missing file
    // name gets a general one, and equal start and end times count as no duration rather than as
    // zero.
    s.words.clear();
    s.importFilename.reset();
    s.endMs = 2000;
    in = importChipInputs(s);
    EXPECT_EQ(in.file.id, "4");
    EXPECT_EQ(in.file.name, "Imported Audio");
    EXPECT_FALSE(in.file.unitId);
    EXPECT_FALSE(in.file.durationSeconds);
}

using SessionChipTest = EditingSessionTest;

TEST_F(SessionChipTest, TheSessionsChipFollowsPlaybackAndAParagraphWithoutWordsHasNoDeleteOrVolume)
{
    open();
    // Neither a unit nor a state index is set, which is what later leaves the delete and volume
    // callbacks empty.
    ImportChipInputs in;
    in.file.name = QStringLiteral("Sting");
    in.start = 2;
    in.duration = 4;
    in.file.durationSeconds = 4;
    TranscriptEditChanges c;
    c.currentPosition = 3.0;
    c.isPlaying = true;
    m_session->emitSnapshot(state().copyWith(c));
    DraggableAudioFileChipConfig config = importChipConfig(*m_session, in, 500, {}, {});
    // Progress is the position within the clip: (3 − 2) / 4 = 0.25.
    EXPECT_DOUBLE_EQ(config.progress, 0.25);
    EXPECT_TRUE(config.showPosition);
    EXPECT_TRUE(config.onSeek && config.onScrub);
    EXPECT_FALSE(config.onDelete) << "no unit: nothing to delete";
    EXPECT_FALSE(config.onGainLive || config.onGainFinal || config.onGainPreviewEnd) << "no word: no volume";

    // The way back from a fraction to a position: 2 + 0.5 × 4 = 4. The session seeks
    // asynchronously, so the position is awaited and compared with a small tolerance.
    config.onSeek(0.5);
    ASSERT_TRUE(waitUntil([&] { return std::abs(state().currentPosition - 4.0) < 1e-6; }));
    c = {};
    c.isPlaying = false;
    c.currentPosition = 9.0;
    m_session->emitSnapshot(state().copyWith(c));
    config = importChipConfig(*m_session, in, 500, {}, {});
    // Position 9 lies beyond the clip's end at 6; (9 − 2) / 4 = 1.75 is clamped to a full chip.
    EXPECT_DOUBLE_EQ(config.progress, 1.0);
    EXPECT_FALSE(config.showPosition);
    // The file still says 4 seconds, but it is `in.duration` that decides here. Zero gives a
    // progress of 0 instead of a division by zero, and removes seeking and scrubbing.
    in.duration = 0;
    config = importChipConfig(*m_session, in, 500, {}, {});
    EXPECT_EQ(config.progress, 0);
    EXPECT_FALSE(config.onSeek || config.onScrub);
}

} // namespace
} // namespace corvane::testing
