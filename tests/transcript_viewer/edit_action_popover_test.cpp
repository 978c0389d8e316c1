// The popover over a pending edit and its take dropdown: where it stands,
// which actions it offers, playing takes against the clock, and new takes.

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/edit_action_popover.h"
#include "editor_ui/views/preview_orb.h"
#include "fake_clock.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using ui::PlayedSpan;
using ui::TextEdit;
using ui::TextRange;

// An edit with empty `deleted` text is a pure insertion here, and one with empty `inserted` text a
// pure deletion; a replacement is made as two edits over the same range. With no groups given,
// groupIds keeps its default.
TextEdit edit(int start, int end, QString deleted, QString inserted, QList<quint64> groups)
{
    TextEdit e;
    e.range = {start, end};
    e.deletedText = std::move(deleted);
    e.insertedText = std::move(inserted);
    if (!groups.isEmpty())
        e.groupIds = groups;
    return e;
}

TEST(EditActionPopoverSpan, TheSpanStandsOnTheDrawnTextPastGapsAndMarkers)
{
    // "one two three four": "two" struck and "2" inserted in its place (one
    // group), "four" struck alone.
    const TextEdit struck = edit(4, 7, "two", "", {7});
    // Shares its range and its group 7 with `struck`, which makes the two a pair; `alone` has
    // group 8 to itself, so it must come back unchanged from preferInsertedEdit.
    const TextEdit inserted = edit(4, 7, "", "2", {7});
    const TextEdit alone = edit(14, 18, "four", "", {8});
    const QList<TextEdit> edits{struck, inserted, alone};

    ui::ParagraphOffsetMap plain;
    plain.setTextLength(18);
    // Each entry repeats one edit from above: its range, then the lengths of its deleted and
    // inserted text, so "two" gives 3 and 0, and "2" gives 0 and 1.
    plain.setEdits({{4, 7, 3, 0}, {4, 7, 0, 1}, {14, 18, 4, 0}});
    ui::ParagraphOffsetMap locked = plain;
    locked.setLockedBoundaries({0}); // a music run from the start: a gap before everything
    ui::ParagraphOffsetMap marked = plain;
    marked.setMarkers({{0, 0}}); // a chip before the first word

    EXPECT_EQ(ui::preferInsertedEdit(edits, struck), inserted);
    EXPECT_EQ(ui::preferInsertedEdit(edits, alone), alone);

    struct Case {
        const char *name;
        const ui::ParagraphOffsetMap *map;
        TextEdit target;
        // Counted in drawn text: "one " fills 0-4, "two" 4-7, " 2 " 7-10 with its padding spaces,
        // " three " 10-17 and "four" 17-21. The deletion at 14-18 therefore moves on by 3, while
        // the locked gap adds 6 to both ends and the marker adds 1.
        TextRange span;
    };
    // Drawn: "one " + "two" + " 2 " + " three " + "four".
    const Case cases[] = {
        {"insertion", &plain, inserted, {7, 10}},
        {"struck words", &plain, struck, {4, 7}},
        {"after a locked gap", &locked, inserted, {7 + 6, 10 + 6}},
        {"after a marker", &marked, inserted, {8, 11}},
        {"a later deletion", &plain, alone, {17, 21}},
    };
    for (const Case &c : cases) {
        const auto span = ui::discardAnchorRenderedSpan(*c.map, edits, c.target);
        ASSERT_TRUE(span) << c.name;
        EXPECT_EQ(*span, c.span) << c.name;
    }
    // An edit that is not in the list gets no span, even though 0-3 is real text.
    EXPECT_FALSE(ui::discardAnchorRenderedSpan(plain, edits, edit(0, 3, "one", "", {9})));
}

// Drives a dropdown whose callbacks write to `calls` and whose plays wait on promises the test
// answers. The order is make(), handlePlayTap(), then answer() for the same take; time passes only
// through timers.advance(), so play lengths are exact.
class TtsDropdownTest : public ::testing::Test {
protected:
    // The generation counts outlive a single dropdown; one left over from another test would spoil
    // the count of 1 expected after regenerating.
    void SetUp() override { ui::PreviewOrbGenerations::resetForTesting(); }
    // A play still waiting at the end is answered, so its coroutine ends too.
    void TearDown() override
    {
        // The map keeps answered promises as well, so those already finished are skipped.
        for (auto &entry : pending)
            if (!entry.second->future().isFinished()) {
                entry.second->addResult(std::nullopt);
                entry.second->finish();
            }
        // A finished future resumes its coroutine through the event loop, so a few turns are
        // needed before the fixture's members go away.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // The selected take's check mark is drawn in the brand colour.
    ui::ThemeManager theme{ui::Brightness::light, ui::BrandThemePalette::active()};

    std::unique_ptr<ui::TtsPreviewDropdown> make(int takes, std::optional<int> selected = std::nullopt)
    {
        ui::TtsPreviewDropdownConfig c;
        c.edit = edit(4, 7, "", "brave", {42});
        c.edit.previewCount = takes;
        c.edit.selectedPreview = selected;
        c.previewCount = takes;
        c.onSelect = [this](const TextEdit &, int take) { calls << QStringLiteral("select %1").arg(take); };
        // Each play gets a fresh promise, and playing the same take again replaces its entry.
        // Entries of other takes stay, which lets a test answer a superseded play late.
        c.onPlay = [this](const TextEdit &, int take) -> QCoro::Task<std::optional<PlayedSpan>> {
            calls << QStringLiteral("play %1").arg(take);
            auto promise = std::make_shared<QPromise<std::optional<PlayedSpan>>>();
            promise->start();
            pending[take] = promise;
            co_return co_await promise->future();
        };
        c.onEndSession = [this](const TextEdit &) -> QCoro::Task<void> {
            calls << QStringLiteral("end");
            co_return;
        };
        c.onRegenerate = [this](const TextEdit &) { calls << QStringLiteral("regenerate"); };
        return std::make_unique<ui::TtsPreviewDropdown>(c, nullptr, ui::KitTime{clock, timers});
    }
    // The take must have been played first: without an entry, `pending[take]` would insert a null
    // pointer and the call through it would crash.
    void answer(int take, std::optional<PlayedSpan> span)
    {
        pending[take]->addResult(span);
        pending[take]->finish();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Declared before `timers`, which is constructed from it.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    QStringList calls;
    std::map<int, std::shared_ptr<QPromise<std::optional<PlayedSpan>>>> pending;
};

TEST_F(TtsDropdownTest, ALaterPlayReplacesTheEarlierAndEndsAfterItsSpanCappedAtAMinute)
{
    auto dropdown = make(3, 2);
    ASSERT_NE(dropdown->findChild<QWidget *>("take2"), nullptr);
    EXPECT_NE(dropdown->findChild<QWidget *>("take2")->findChild<QWidget *>("selectedTake"), nullptr);
    EXPECT_EQ(dropdown->findChild<QWidget *>("take1")->findChild<QWidget *>("selectedTake"), nullptr);

    dropdown->handlePlayTap(1);
    dropdown->handlePlayTap(3);
    EXPECT_EQ(dropdown->playingTake(), 3);
    answer(1, PlayedSpan{0, 2}); // late: ignored
    EXPECT_EQ(dropdown->playingTake(), 3);
    // Take 3 has no answer yet, so nothing is being timed; the late answer for take 1 must not
    // start the timer on its behalf.
    EXPECT_FALSE(dropdown->playTimerRunning());

    answer(3, PlayedSpan{10, 100}); // 90 s, played for at most 60 s
    EXPECT_TRUE(dropdown->playTimerRunning());
    EXPECT_TRUE(dropdown->orb(3)->config().active);
    timers.advance(59999ms);
    EXPECT_EQ(dropdown->playingTake(), 3);
    timers.advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(dropdown->playingTake(), std::nullopt);
    // A single "end" although two plays were started: replacing take 1 with take 3 does not end
    // the session.
    EXPECT_EQ(calls, QStringList({"play 1", "play 3", "end"}));
}

TEST_F(TtsDropdownTest, StopEndsTheSessionAndNothingOrAnEmptySpanEndsThePlayAtOnce)
{
    auto dropdown = make(2);
    dropdown->handlePlayTap(1);
    answer(1, PlayedSpan{0, 1.5});
    dropdown->handlePlayTap(1); // stop
    EXPECT_EQ(dropdown->playingTake(), std::nullopt);
    EXPECT_FALSE(dropdown->playTimerRunning());
    // Goes past the 1.5 s span, so a timer that survived the stop would add a second "end" to the
    // calls.
    timers.advance(2s);
    EXPECT_EQ(calls, QStringList({"play 1", "end"}));

    // The two results with nothing to play: no span at all, and one of zero length from 3 to 3.
    for (const std::optional<PlayedSpan> &result : {std::optional<PlayedSpan>{}, std::optional(PlayedSpan{3, 3})}) {
        dropdown->handlePlayTap(2);
        answer(2, result);
        EXPECT_EQ(dropdown->playingTake(), std::nullopt);
        EXPECT_FALSE(dropdown->playTimerRunning());
    }

    // Closing while a take plays ends the session.
    calls.clear();
    dropdown->handlePlayTap(2);
    // Take 2 is still unanswered when the dropdown goes; TearDown answers it afterwards.
    dropdown.reset();
    EXPECT_EQ(calls, QStringList({"play 2", "end"}));
}

TEST_F(TtsDropdownTest, RegenerateGivesEveryOrbOfTheEditANewLookAndSelectingATakeIsOneBased)
{
    auto dropdown = make(2);
    const auto before1 = dropdown->orb(1)->config();
    const auto before2 = dropdown->orb(2)->config();
    EXPECT_NE(before1, before2);
    dropdown->regenerate();
    EXPECT_NE(dropdown->orb(1)->config(), before1);
    EXPECT_NE(dropdown->orb(2)->config(), before2);
    // Counts are kept under the edit's group id as text, here 42 from make(), and one regenerate
    // brings the count from 0 to 1.
    EXPECT_EQ(ui::PreviewOrbGenerations::of(QStringLiteral("42")), 1);
    dropdown->selectTake(2);
    EXPECT_EQ(calls, QStringList({"regenerate", "select 2"}));
}

} // namespace
} // namespace corvane::testing
