// The word-timing dialog: the window, band, glue and handle rules, the
// strip's bucket and column arithmetic, and the dialog's previews, prompts,
// steps and word switch on the fake clock.

#include "editor_ui/editor/word_timing_dialog.h"
#include "editor_ui/editor/word_timing_rules.h"
#include "editor_ui/editor/word_timing_strip.h"
#include "fake_clock.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::testing {
namespace {

using ui::FixTimingNeighbor;
using ui::MsRange;
using ui::WordTimingHandle;
using ui::WordTimingPreviewMode;
using ui::WordTimingSpan;
namespace wt = ui::word_timing;

// Builds a neighbouring word from its range in milliseconds. The first field is the same for each
// one, so tests tell neighbours apart by text and range. The range is not checked, which lets a
// test pass a reversed one.
FixTimingNeighbor neighbor(int start, int end, QString text = QStringLiteral("n"))
{
    return {1, std::move(text), start, end};
}

TEST(WordTimingRules, WindowTakesInBoundsAndNeighboursWithinReach)
{
    struct Case {
        const char *name;
        // The initialisers below give start, end, previous word, next word, lowest allowed start
        // and highest allowed end, in that order. Empty braces mean that the item is absent.
        WordTimingSpan span;
        MsRange window;
    };
    // The window is the word plus the bounds and neighbours that count, with 150 ms added on both
    // sides. A bound is followed at most 3000 ms out: 10000 - 3000 - 150 = 6850 in the second
    // case. In the last case the neighbour ends 4000 ms before the word, so it is left out
    // entirely and only the margin remains.
    const Case cases[] = {
        {"bare word", {10000, 10400, {}, {}, {}, {}}, {9850, 10550}},
        {"far lower bound stops 3000 ms out", {10000, 10400, {}, {}, 2000, {}}, {6850, 10550}},
        {"near lower bound", {10000, 10400, {}, {}, 9500, 10900}, {9350, 11050}},
        {"never before 0", {100, 300, {}, {}, {}, {}}, {0, 450}},
        {"neighbour bands widen it", {5000, 5200, neighbor(4000, 4990), neighbor(5210, 6000), {}, {}}, {3850, 6150}},
        {"a neighbour out of reach is ignored", {5000, 5200, neighbor(500, 1000), {}, {}, {}}, {4850, 5350}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wt::windowFor(c.span), c.window) << c.name;
}

TEST(WordTimingRules, BandsAndGlue)
{
    struct Case {
        const char *name;
        WordTimingSpan span;
        bool prevBand, nextBand, prevGlued, nextGlued;
    };
    // A neighbour is a band when its range runs forwards, it overlaps the word by at most 50 ms
    // and it lies no more than 3000 ms away. Glue needs more: the touching edges must be close,
    // and the word's bound on that side must lie close to the neighbour's far edge. In the glued
    // case the next word starts 20 ms after 1400 and the bound 1880 is 20 ms from its end at 1900,
    // while a bound 100 ms off is too far.
    const Case cases[] = {
        {"previous overlaps by 60 ms: no band", {1000, 1400, neighbor(500, 1060), {}, {}, {}}, false, false, false,
         false},
        {"previous overlaps by 50 ms: band", {1000, 1400, neighbor(500, 1050), {}, {}, {}}, true, false, false, false},
        {"reversed neighbour is no band", {1000, 1400, neighbor(900, 800), neighbor(1500, 1450), {}, {}}, false, false,
         false, false},
        {"next 3000 ms away is a band", {1000, 1400, {}, neighbor(4400, 4500), {}, {}}, false, true, false, false},
        {"glued on both sides", {1000, 1400, neighbor(500, 1000), neighbor(1420, 1900), 520, 1880}, true, true, true,
         true},
        {"bound away from the band start: not glued", {1000, 1400, neighbor(500, 1000), {}, 600, {}}, true, false,
         false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(wt::previousBand(c.span).has_value(), c.prevBand) << c.name;
        EXPECT_EQ(wt::nextBand(c.span).has_value(), c.nextBand) << c.name;
        EXPECT_EQ(wt::previousGlued(c.span), c.prevGlued) << c.name;
        EXPECT_EQ(wt::nextGlued(c.span), c.nextGlued) << c.name;
    }
}

TEST(WordTimingRules, HandleClamp)
{
    struct Case {
        const char *name;
        WordTimingSpan span;
        // The word's range before the move. The edge that is not being dragged is taken from here
        // for the 10 ms minimum length.
        MsRange current;
        WordTimingHandle handle;
        int value;
        int stored;
    };
    const auto start = WordTimingHandle::targetStart;
    const auto end = WordTimingHandle::targetEnd;
    // The handle stops at the tightest limit that applies. An explicit bound replaces the band's
    // edge, so 4300 wins over 4000. With neither, the window is the limit: 4800 + 150 = 4950.
    const Case cases[] = {
        {"start keeps 10 ms from the end", {500, 1000, {}, {}, {}, {}}, {500, 1000}, start, 995, 990},
        {"end keeps 10 ms from the start", {500, 1000, {}, {}, {}, {}}, {500, 1000}, end, 100, 510},
        {"previous band start bounds the start", {4500, 4800, neighbor(4000, 4400), {}, {}, {}}, {4500, 4800}, start,
         3000, 4000},
        {"minStartMs wins over the band", {4500, 4800, neighbor(4000, 4400), {}, 4300, {}}, {4500, 4800}, start, 3000,
         4300},
        {"maxEndMs bounds the end", {4500, 4800, {}, {}, {}, 4900}, {4500, 4800}, end, 6000, 4900},
        {"window bounds the end without limits", {4500, 4800, {}, {}, {}, {}}, {4500, 4800}, end, 9000, 4950},
    };
    for (const Case &c : cases) {
        // The window comes from the span before the move, so dragging a handle outwards cannot
        // widen its own limit.
        const MsRange window = wt::windowFor(c.span);
        EXPECT_EQ(wt::clampHandle(c.span, window, c.current, c.handle, c.value), c.stored) << c.name;
    }
}

TEST(WordTimingRules, LiveBoundsFollowGluedEdgesOnly)
{
    // The previous word ends exactly where this one starts, and the bound 520 is near its start at
    // 500, so the two are glued and share one moving edge.
    const WordTimingSpan glued{1000, 1400, neighbor(500, 1000), {}, 520, {}};
    EXPECT_EQ(wt::liveBoundsForPrevious(glued, 800), (MsRange{500, 800}));
    EXPECT_EQ(wt::liveBoundsForPrevious(glued, 1100), (MsRange{500, 1100})); // grows with the handle

    // The 20 ms gap to the previous word is small, but without a bound there is no glue. Such a
    // neighbour can only be cut shorter.
    const WordTimingSpan loose{1000, 1400, neighbor(500, 980), neighbor(1500, 1800), {}, {}};
    EXPECT_EQ(wt::liveBoundsForPrevious(loose, 1100), (MsRange{500, 980})); // does not follow outwards
    EXPECT_EQ(wt::liveBoundsForPrevious(loose, 700), (MsRange{500, 700}));  // gives way when covered
    EXPECT_FALSE(wt::liveBoundsForPrevious(loose, 400));                   // fully covered
    EXPECT_EQ(wt::liveBoundsForNext(loose, 1600), (MsRange{1600, 1800}));
    // At 1800 the next word would have length zero, and that already counts as covered.
    EXPECT_FALSE(wt::liveBoundsForNext(loose, 1800));
}

TEST(WordTimingStripMath, BucketCountsAndColumns)
{
    // The width is cut down to a whole number, so 300.7 gives 300, and then kept between 64 and
    // 4096.
    for (const auto &[width, buckets] : {std::pair{300.0, 300}, {40.0, 64}, {5000.0, 4096}, {300.7, 300}})
        EXPECT_EQ(wt::bucketCount(width), buckets) << width;

    // 700 ms in 350 px is 500 px a second; 0.35 s in falls into column 58.
    const wt::Viewport view{350 / 0.7, 10.0};
    EXPECT_DOUBLE_EQ(view.pixelsPerSecond, 500);
    // Columns are 3 px apart: 0.35 s at 500 px a second is 175 px, and 175 / 3 = 58.3, cut down to
    // 58.
    EXPECT_EQ(wt::columnForSlot(10.0, 0.35, view), 58);
    EXPECT_EQ(wt::pxToMs(view, 175), 10350);
    EXPECT_NEAR(wt::msToPx(view, 10350), 175, 1e-9);

    // Each bucket holds the maximum, the minimum and an absolute time. The second is 1 ms later,
    // at 175.5 px, and so shares column 58 with the first. The third, at 99 s, lies far beyond the
    // strip and must not reach a column.
    const auto made = wt::slotsFromBuckets({{0.9, -0.4, 10.35}, {3.0, -3.0, 10.351}, {0.5, -0.5, 99}}, 10.0);
    wt::WaveformBarsInput in;
    // The input holds only a pointer to the slots, so made has to outlive it. The start second
    // must be the one given to slotsFromBuckets, or the bars shift sideways.
    in.slotList = &made;
    in.slotsStartSecond = 10.0;
    in.viewport = view;
    in.wordStartSec = 10.2;
    in.wordEndSec = 10.5;
    const auto columns = wt::waveformColumns(in, 350);
    // 350 px hold 116 whole columns of 3 px, and the 2 px left over get none.
    ASSERT_EQ(columns.size(), 116u);
    EXPECT_TRUE(columns[58].hasSlots);
    EXPECT_DOUBLE_EQ(columns[58].max, 3.0); // the column keeps the extremes of its slots
    EXPECT_DOUBLE_EQ(columns[58].min, -3.0);
    // Both peaks are cut to 1, and a full bar uses 0.45 of the height on each side of the middle.
    // Here that is 2.4 to 45.6 in 48 px, which leaves a small margin at the edges.
    const auto [top, bottom] = wt::barExtent(columns[58], 48); // amplitudes clamped to -1..1
    EXPECT_DOUBLE_EQ(top, 24 - 0.45 * 48);
    EXPECT_DOUBLE_EQ(bottom, 24 + 0.45 * 48);
    EXPECT_EQ(wt::barExtent(columns[0], 48), (std::pair{23.0, 25.0})); // empty column: 2 px centred
}

TEST(WordTimingStripMath, PausedPlayheadDimsTheRestOfTheWord)
{
    const QColor word(Qt::blue), neighbourColour(Qt::gray), other(Qt::darkGray);
    // No slots are set, because a column's colour depends on its time alone.
    wt::WaveformBarsInput in;
    in.viewport = {100, 0};
    in.wordStartSec = 1.0;
    in.wordEndSec = 2.0;
    in.neighborRangesSec = {{0.5, 1.0}};
    in.playheadSec = 1.5;
    in.wordColor = word;
    in.neighborColor = neighbourColour;
    in.otherColor = other;
    const auto columns = wt::waveformColumns(in, 300);
    // Finds the column for a time at 100 px a second and 3 px a column: 1.2 s is 120 px, which is
    // column 40.
    auto colourAt = [&](double sec) { return columns[size_t(sec * 100 / 3)].color; };
    EXPECT_EQ(colourAt(1.2), word);
    EXPECT_EQ(colourAt(1.8), other);
    EXPECT_EQ(colourAt(0.7), neighbourColour);
    EXPECT_EQ(colourAt(0.2), other);
}

// ---- the dialog ------------------------------------------------------------

struct Calls {
    // Cuts are in milliseconds, while the fetches below give start and end in seconds, followed by
    // the bucket count.
    std::vector<std::pair<int, int>> cuts;
    std::vector<std::tuple<double, double, int>> fetches;
    int stops = 0;
    int contexts = 0;
    int previous = 0;
    int next = 0;
    int endGain = 0;
    std::vector<ui::FixWordTimingResult> applied;
    std::vector<double> gains;
};

// Fixture that runs the dialog against recording actions and a scripted host. A test builds a
// config, passes it to open and then drives the dialog by keys or direct calls. The action and
// prompt coroutines never suspend, so their effects can be checked right after the call, and only
// playback and panning need the clock.
class WordTimingDialogTest : public ::testing::Test {
protected:
    // Without neighbours or bounds the default word has the window 9850 to 10650, so handles can
    // move up to 150 ms outwards.
    ui::FixWordTimingDialog makeConfig(int start = 10000, int end = 10500)
    {
        ui::FixWordTimingDialog c;
        c.word = QStringLiteral("hello");
        c.startMs = start;
        c.endMs = end;
        auto &a = c.actions;
        a.fetchWaveform = [this](double s, double e, int n) -> QCoro::Task<std::vector<wt::WaveformBucket>> {
            calls.fetches.emplace_back(s, e, n);
            // The call is recorded before it fails, so a test can still check what was asked for.
            // Thrown inside a coroutine, the exception is kept in the task and comes out where the
            // dialog awaits it.
            if (failFetch)
                throw std::runtime_error("no audio");
            co_return std::vector<wt::WaveformBucket>{{0.5, -0.5, s + 0.1}};
        };
        a.previewCut = [this](int s, int e) -> QCoro::Task<void> {
            calls.cuts.emplace_back(s, e);
            co_return;
        };
        a.previewInContext = [this]() -> QCoro::Task<std::optional<int>> {
            ++calls.contexts;
            co_return contextLength;
        };
        a.stopPreview = [this]() -> QCoro::Task<void> {
            ++calls.stops;
            co_return;
        };
        a.previousWord = [this]() -> QCoro::Task<void> {
            ++calls.previous;
            co_return;
        };
        a.nextWord = [this]() -> QCoro::Task<void> {
            ++calls.next;
            co_return;
        };
        a.applyAndStay = [this](ui::FixWordTimingResult r) -> QCoro::Task<void> {
            calls.applied.push_back(r);
            if (failApply)
                throw std::runtime_error("engine refused");
            co_return;
        };
        a.previewGain = [this](double g) { calls.gains.push_back(g); };
        a.endGainPreview = [this]() -> QCoro::Task<void> {
            ++calls.endGain;
            co_return;
        };
        return c;
    }

    // Replaces any dialog already open. It does not reset finished, result or the recorded calls,
    // so a test that opens several dialogs clears what it checks.
    void open(ui::FixWordTimingDialog config)
    {
        ui::FixWordTimingDialogHost host{{clock, timers}, {}, {}};
        // Answers at once with whatever the test stored: true or false, the text apply or discard
        // for a step, or an invalid value for a dismissed prompt.
        host.prompt = [this](QWidget *, ui::ConfirmationModalConfig c) -> QCoro::Task<QVariant> {
            prompts.push_back(c.title);
            co_return answer;
        };
        host.showError = [this](const QString &m) { errors << m; };
        dialog = std::make_unique<ui::FixWordTimingDialogState>(
            std::move(config), std::move(host), [this](std::optional<ui::FixWordTimingResult> r) {
                finished = true;
                result = r;
            });
    }

    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(dialog.get(), Qt::Key(key), mods);
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    Calls calls;
    std::optional<int> contextLength = 800;
    bool failFetch = false;
    bool failApply = false;
    QVariant answer;
    QStringList prompts;
    QStringList errors;
    bool finished = false;
    std::optional<ui::FixWordTimingResult> result;
    // Declared last so that it is destroyed first, while the clock, the timers and the recorders
    // used by its callbacks still exist.
    std::unique_ptr<ui::FixWordTimingDialogState> dialog;
};

TEST_F(WordTimingDialogTest, CutPreviewPausesAndResumesWhereItStopped)
{
    open(makeConfig(10000, 10500));
    key(Qt::Key_Space);
    EXPECT_EQ(dialog->previewMode(), WordTimingPreviewMode::cut);
    EXPECT_EQ(calls.cuts.back(), (std::pair{10000, 10500}));
    timers.advance(std::chrono::milliseconds(200)); // 40 % of 500 ms
    key(Qt::Key_Space);
    EXPECT_EQ(dialog->previewMode(), WordTimingPreviewMode::cutPaused);
    EXPECT_EQ(calls.stops, 1);
    // The tolerance of 0.04 is 20 ms of the 500 ms word, the same slack as in the position checks
    // below.
    EXPECT_NEAR(dialog->playheadProgress(), 0.4, 0.04);
    // The rest of the word is dimmed behind the paused playhead.
    ASSERT_TRUE(dialog->stripModel().playheadSec);
    EXPECT_NEAR(*dialog->stripModel().playheadSec, 10.2, 0.02);

    key(Qt::Key_Space);
    EXPECT_EQ(dialog->previewMode(), WordTimingPreviewMode::cut);
    EXPECT_NEAR(calls.cuts.back().first, 10200, 20);
    EXPECT_EQ(calls.cuts.back().second, 10500);
    // The resumed part is about 300 ms long, so 400 ms carries it past its end.
    timers.advance(std::chrono::milliseconds(400));
    EXPECT_EQ(dialog->previewMode(), WordTimingPreviewMode::idle); // ended by itself: no stop sent
    EXPECT_EQ(calls.stops, 1);
    EXPECT_FALSE(dialog->stripModel().playheadSec);
}

TEST_F(WordTimingDialogTest, ContextPreviewStateMachine)
{
    open(makeConfig());
    key(Qt::Key_Space);
    dialog->toggleContextPlayback(); // stops the cut first
    EXPECT_EQ(dialog->previewMode(), WordTimingPreviewMode::context);
    EXPECT_EQ(calls.stops, 1);
    dialog->toggleContextPlayback();
    EXPECT_EQ(dialog->previewMode(), WordTimingPreviewMode::idle);

    dialog->toggleContextPlayback();
    timers.advance(std::chrono::milliseconds(900)); // the 800 ms the application named
    EXPECT_EQ(dialog->previewMode(), WordTimingPreviewMode::idle);

    // With a length of 0 the application is asked but there is nothing to play, so the mode falls
    // straight back to idle. The count of 3 covers this call and the two real starts; the toggle
    // that stopped playback asked for nothing.
    contextLength = 0;
    dialog->toggleContextPlayback();
    EXPECT_EQ(dialog->previewMode(), WordTimingPreviewMode::idle);
    EXPECT_EQ(calls.contexts, 3);
}

TEST_F(WordTimingDialogTest, SaveConfirmsTimingButNotGainAlone)
{
    open(makeConfig());
    EXPECT_FALSE(dialog->hasChanges());
    dialog->onGainChanged(0.0000005);
    EXPECT_FALSE(dialog->hasChanges()); // within a millionth of a dB
    dialog->onGainChanged(2.5);
    EXPECT_EQ(calls.gains.back(), 2.5);
    // A gain change alone is saved without a question, and saving also ends the gain preview.
    dialog->confirmAndSave();
    EXPECT_TRUE(prompts.isEmpty());
    ASSERT_TRUE(finished && result);
    EXPECT_FALSE(result->targetChanged);
    EXPECT_TRUE(result->gainChanged);
    EXPECT_EQ(calls.endGain, 1);

    finished = false;
    open(makeConfig());
    dialog->setHandle(WordTimingHandle::targetStart, 10100);
    // Changes are found by comparing with the initial values, not by remembering that a handle
    // moved, so moving back leaves nothing to save.
    dialog->setHandle(WordTimingHandle::targetStart, 10000);
    EXPECT_FALSE(dialog->hasChanges()); // back at the initial value
    dialog->setHandle(WordTimingHandle::targetStart, 10100);
    answer = QVariant(false);
    dialog->confirmAndSave();
    EXPECT_EQ(prompts.back(), QStringLiteral("Apply adjustments?"));
    EXPECT_FALSE(finished);
    answer = QVariant(true);
    dialog->confirmAndSave();
    ASSERT_TRUE(finished && result);
    // The fields are start, end, whether the timing changed, the gain and whether the gain
    // changed.
    EXPECT_EQ(*result, (ui::FixWordTimingResult{10100, 10500, true, 0, false}));
}

TEST_F(WordTimingDialogTest, ClosePromptChoices)
{
    struct Case {
        const char *name;
        QVariant answer;
        bool finishes;
        bool withResult;
    };
    // Cancel and dismissal must be told apart by whether the answer is valid, because an invalid
    // QVariant also converts to false. Mixing them up would throw away the user's edit when the
    // prompt is merely dismissed.
    const Case cases[] = {
        {"Save", QVariant(true), true, true},
        {"Cancel drops the changes", QVariant(false), true, false},
        {"dismissed keeps the dialog open", QVariant(), false, false},
    };
    for (const Case &c : cases) {
        finished = false;
        result.reset();
        open(makeConfig());
        dialog->activateWindow();
        dialog->setHandle(WordTimingHandle::targetEnd, 10600);
        answer = c.answer;
        key(Qt::Key_Escape);
        EXPECT_EQ(prompts.back(), QStringLiteral("Save changes?")) << c.name;
        EXPECT_EQ(finished, c.finishes) << c.name;
        EXPECT_EQ(result.has_value(), c.withResult) << c.name;
        // Cancel does not move the handle back. The edit is dropped only because the dialog
        // finishes without a result.
        EXPECT_EQ(dialog->target().endMs, 10600) << c.name;
    }
    prompts.clear();
    open(makeConfig());
    finished = false;
    EXPECT_FALSE(dialog->close()); // a system close request is refused...
    EXPECT_TRUE(finished);         // ...and without changes closes with nothing
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(WordTimingDialogTest, StepPromptAppliesOrDiscards)
{
    open(makeConfig());
    key(Qt::Key_Right, Qt::ControlModifier); // no changes: steps at once
    EXPECT_EQ(calls.next, 1);
    EXPECT_TRUE(prompts.isEmpty());

    dialog->setHandle(WordTimingHandle::targetStart, 10050);
    answer = QStringLiteral("discard");
    // The extra Shift does not get in the way of the step shortcut.
    key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(prompts.back(), QStringLiteral("Apply changes?"));
    EXPECT_EQ(calls.previous, 1);
    EXPECT_TRUE(calls.applied.empty());

    // The application has not sent a new word, so the edit at 10050 is still in place after the
    // discard. This step therefore asks again and has something to apply.
    answer = QStringLiteral("apply");
    dialog->stepWord(true);
    ASSERT_EQ(calls.applied.size(), 1u);
    EXPECT_EQ(calls.applied[0].startMs, 10050);
    EXPECT_EQ(calls.next, 2);
    EXPECT_FALSE(dialog->hasChanges()); // the applied values are the new baseline

    answer = QVariant();
    // Measured against the new baseline of 10050, this is a change again and brings up the prompt.
    dialog->setHandle(WordTimingHandle::targetStart, 10080);
    dialog->stepWord(true); // prompt dismissed: nothing happens
    EXPECT_EQ(calls.next, 2);
    EXPECT_FALSE(dialog->isStepping());
}

TEST_F(WordTimingDialogTest, FailingApplyIsShownAndStopsTheStep)
{
    open(makeConfig());
    dialog->setHandle(WordTimingHandle::targetEnd, 10450);
    failApply = true;
    answer = QStringLiteral("apply");
    // The dialog catches the error itself and passes its text to the host. The step ends before
    // nextWord is called, and the stepping flag must be cleared or later steps would stay blocked.
    EXPECT_NO_THROW(dialog->stepWord(true));
    QCoreApplication::processEvents();
    EXPECT_EQ(errors, QStringList{QStringLiteral("engine refused")});
    EXPECT_EQ(calls.next, 0);
    EXPECT_FALSE(dialog->isStepping());
    EXPECT_TRUE(dialog->hasChanges()); // the initial values stay
    EXPECT_FALSE(finished);
}

TEST_F(WordTimingDialogTest, KeysMoveTheActiveHandle)
{
    open(makeConfig());
    key(Qt::Key_Left); // no active handle: nothing moves
    EXPECT_EQ(dialog->target(), (MsRange{10000, 10500}));
    key(Qt::Key_S, Qt::ControlModifier);
    key(Qt::Key_Left);
    key(Qt::Key_Left, Qt::ShiftModifier);
    // A plain arrow moves 10 ms and Shift makes it 1 ms, so 10000 - 10 - 1 = 9989.
    EXPECT_EQ(dialog->target().startMs, 9989);
    key(Qt::Key_E, Qt::ControlModifier);
    key(Qt::Key_Right);
    EXPECT_EQ(dialog->target().endMs, 10510);
}

TEST_F(WordTimingDialogTest, WaveformLoadsPerWidthAndShowsFailure)
{
    open(makeConfig(10000, 10400));
    EXPECT_TRUE(dialog->isLoading());
    dialog->loadWaveformForBodyWidth(350);
    ASSERT_EQ(calls.fetches.size(), 1u);
    // The window of 9850 to 10550 is fetched in seconds with one bucket per pixel. Its 700 ms
    // across 350 px give the 500 px a second checked below.
    EXPECT_EQ(calls.fetches[0], (std::tuple{9.85, 10.55, 350}));
    EXPECT_FALSE(dialog->isLoading());
    EXPECT_DOUBLE_EQ(dialog->pixelsPerSecond(), 500);
    EXPECT_EQ(dialog->slotsWindowStartMs(), 9850);
    dialog->loadWaveformForBodyWidth(350.3); // under half a pixel: nothing
    EXPECT_EQ(calls.fetches.size(), 1u);

    failFetch = true;
    dialog->loadWaveformForBodyWidth(40);
    EXPECT_EQ(std::get<2>(calls.fetches.back()), 64);
    EXPECT_EQ(dialog->waveformError(), QStringLiteral("Couldn't load waveform"));
    // After a failed load the strip offers no handles, not even exactly at the word's start.
    EXPECT_FALSE(ui::WordTimingStrip::handleAt(dialog->stripModel(), dialog->stripModel().wordStartPx));
    dialog->onGainChanged(1); // the rest keeps working
    EXPECT_TRUE(dialog->hasChanges());
}

TEST_F(WordTimingDialogTest, WordSwitchPansOverTheUnionAndBlocksSteps)
{
    open(makeConfig(10000, 10400));
    dialog->loadWaveformForBodyWidth(350);
    key(Qt::Key_Space);
    ASSERT_EQ(dialog->previewMode(), WordTimingPreviewMode::cut);

    auto next = makeConfig(11000, 11200);
    next.word = QStringLiteral("world");
    dialog->setConfig(std::move(next));
    // One fetch covers both windows, so the strip has samples for the whole way while it slides
    // from 9850 to 11350.
    EXPECT_EQ(calls.fetches.back(), (std::tuple{9.85, 11.35, 350})); // old and new windows together
    EXPECT_EQ(dialog->previewMode(), WordTimingPreviewMode::idle);
    EXPECT_EQ(dialog->window(), (MsRange{10850, 11350}));
    // The scale is that of the new window alone: 350 px over 500 ms, not over the 1500 ms that
    // were fetched.
    EXPECT_DOUBLE_EQ(dialog->pixelsPerSecond(), 700);
    EXPECT_TRUE(dialog->isPanning());
    EXPECT_EQ(dialog->displayTarget(), (MsRange{10000, 10400})); // starts at the old word

    dialog->stepWord(true); // ignored while the pan runs
    EXPECT_EQ(calls.next, 0);
    // The hover is remembered while the tooltip is hidden, so the tooltip appears after the pan
    // without another mouse move.
    dialog->setHoveredHandle(WordTimingHandle::targetEnd);
    EXPECT_FALSE(dialog->tooltipHandle()); // hidden until the switch completes

    timers.advance(std::chrono::milliseconds(140));
    const MsRange halfway = dialog->displayTarget();
    EXPECT_GT(halfway.startMs, 10000);
    EXPECT_LT(halfway.startMs, 11000);
    // 300 ms in all, enough to finish the pan. The strip then rests on the new window, which
    // starts at 10.85 s, and steps work again.
    timers.advance(std::chrono::milliseconds(160));
    EXPECT_FALSE(dialog->isPanning());
    EXPECT_EQ(dialog->displayTarget(), (MsRange{11000, 11200}));
    EXPECT_EQ(dialog->viewport(), (wt::Viewport{700, 10.85}));
    EXPECT_EQ(dialog->tooltipHandle(), WordTimingHandle::targetEnd);
    dialog->stepWord(true);
    EXPECT_EQ(calls.next, 1);
}

TEST_F(WordTimingDialogTest, NeighbourLabelsFollowTheStartHandle)
{
    auto config = makeConfig(10000, 10400);
    config.previous = neighbor(9500, 9990, QStringLiteral("loose"));
    // Passed as a copy, because the config is changed and used again for the second dialog below.
    open(config);
    EXPECT_TRUE(dialog->labelModel().empty()); // nothing until the strip is ready
    dialog->loadWaveformForBodyWidth(400);
    const ui::word_timing::Viewport view = dialog->viewport();
    // Reads the model anew on each call, since moving the handle changes the labels. The previous
    // word's label comes first and the edited word's own label is last here.
    auto previousLabel = [&] { return dialog->labelModel().front(); };
    EXPECT_EQ(previousLabel().text, QStringLiteral("loose"));
    // A label ends 4 px before the edge of its word. The viewport read earlier stays valid because
    // dragging a handle does not rescale the strip.
    EXPECT_NEAR(previousLabel().left + previousLabel().width, wt::msToPx(view, 9990) - 4, 1e-6);
    dialog->setHandle(WordTimingHandle::targetStart, 9700); // dragged into it: it gives way
    EXPECT_NEAR(previousLabel().left + previousLabel().width, wt::msToPx(view, 9700) - 4, 1e-6);
    dialog->setHandle(WordTimingHandle::targetStart, 9500); // covered: a 36 px label left of the boundary
    EXPECT_DOUBLE_EQ(previousLabel().width, 36);
    // The 40 px are the label's 36 px and the usual gap of 4 px.
    EXPECT_NEAR(previousLabel().left, wt::msToPx(view, 9500) - 40, 1e-6);

    // Ending exactly at the word's start, with the lower bound at its own start, makes this
    // neighbour glued.
    config.previous = neighbor(9500, 10000, QStringLiteral("glued"));
    config.minStartMs = 9500;
    open(config);
    dialog->loadWaveformForBodyWidth(400);
    dialog->setHandle(WordTimingHandle::targetStart, 10100); // a glued edge also follows outwards
    EXPECT_NEAR(previousLabel().left + previousLabel().width, wt::msToPx(dialog->viewport(), 10100) - 4, 1e-6);
    EXPECT_EQ(dialog->labelModel().back().text, QStringLiteral("hello"));
}

// With timing locked the dialog builds no strip, fetches nothing and ignores handle moves. Playing
// the word and changing its gain still work, and the gain is saved without a prompt.
TEST_F(WordTimingDialogTest, LockedTimingKeepsGainAndSpace)
{
    auto config = makeConfig();
    config.canAdjustTiming = false;
    open(std::move(config));
    dialog->loadWaveformForBodyWidth(350);
    EXPECT_TRUE(calls.fetches.empty());
    EXPECT_EQ(dialog->strip(), nullptr);
    dialog->setHandle(WordTimingHandle::targetStart, 10100);
    EXPECT_FALSE(dialog->hasChanges());
    key(Qt::Key_Space);
    EXPECT_EQ(calls.cuts.back(), (std::pair{10000, 10500}));
    dialog->onGainChanged(-3);
    dialog->confirmAndSave();
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_TRUE(finished);
}

} // namespace
} // namespace corvane::testing
