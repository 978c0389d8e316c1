/*
 * Drives TranscriptAnnotations without a widget: the fixture supplies the paragraphs, marker boxes
 * and popover callbacks, and records what is asked of them. A review request waits for a frame and
 * then retries on timers until the marker has a box, at which point the popover opens. Frames run
 * only in pump() and time passes only through timers.advance(), so tests call them in that order.
 */
#include "editor_ui/transcript/transcript_annotations.h"

#include "fake_clock.h"

#include <gtest/gtest.h>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using std::chrono::milliseconds;

namespace {

// Word w of paragraph i has state index 10 i + w and a unit id 100 higher: "w2" of paragraph 1 is
// 12 and 112. breath() uses the same offset of 100, which is what makes an annotation match its
// word.
TranscriptSegment breathParagraph(int index)
{
    TranscriptSegment s;
    s.index = index;
    for (int w = 0; w < 4; ++w) {
        TranscriptWord word;
        word.text = QStringLiteral("w%1").arg(w);
        word.stateIndex = index * 10 + w;
        word.unitId = UnitId(index * 10 + w + 100);
        s.words.append(word);
    }
    return s;
}

TranscriptUnitAnnotation breath(qint64 stateIndex, const QString &key)
{
    TranscriptUnitAnnotation a;
    a.stateIndex = stateIndex;
    a.unitId = UnitId(stateIndex + 100);
    a.key = key;
    return a;
}

TranscriptAnnotationTarget targetOf(const TranscriptUnitAnnotation &a, int revision, bool reveal)
{
    TranscriptAnnotationTarget t;
    t.stateIndex = a.stateIndex;
    t.unitId = a.unitId;
    t.key = a.key;
    t.revision = revision;
    t.reveal = reveal;
    return t;
}

// Records glides, popover calls and dismissals as plain lists and counters. `visible` decides
// which markers are on screen; it starts empty, so a test must insert a state index before a
// popover can open.
class AnnotationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list = {breathParagraph(0), breathParagraph(1), breathParagraph(2)};
        // The explicit return type hands out the fixture's own list, not a copy, so a test that
        // edits `list` in place changes what `a` reads next.
        a.segments = [this]() -> const QList<TranscriptSegment> & { return list; };
        a.postFrame = [this](std::function<void()> work) { frames.push_back(std::move(work)); };
        a.markerRect = [this](const TranscriptAnnotationKey &k) -> std::optional<QRectF> {
            if (!visible.contains(k.stateIndex))
                return std::nullopt;
            // The y value carries the state index, so a recorded box tells which marker it belongs
            // to.
            return QRectF(10, 20 + k.stateIndex, 8, 8);
        };
        a.glideTo = [this](int segment, int offset) { glides.emplace_back(segment, offset); };
        a.openPopover = [this](const QRectF &r, AnnotationPopoverBuilder) { opened.push_back(r); };
        a.movePopover = [this](const QRectF &r) { moved.push_back(r); };
        a.closePopover = [this] { ++closed; };
        a.onAnnotationReviewDismissed = [this] { ++dismissals; };
        // Comes after the callbacks are set, as the sync may use them. The flag says that loading
        // has finished.
        a.syncAnnotationData({breath(12, "b1"), breath(21, "b2")}, true);
    }
    void pump()
    {
        // The queue is emptied before the work runs, so work queued meanwhile waits for the next
        // pump and cannot disturb the loop.
        std::vector<std::function<void()>> now;
        now.swap(frames);
        for (auto &f : now)
            f();
    }

    // `timers` refers to `clock`, and `a` is built from both, so these three must keep this order.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    TranscriptAnnotations a{KitTime{clock, timers}};
    QList<TranscriptSegment> list;
    std::vector<std::function<void()>> frames;
    QSet<qint64> visible;
    std::vector<std::pair<int, int>> glides;
    std::vector<QRectF> opened;
    std::vector<QRectF> moved;
    // Counted apart from dismissals because a popover can close without the review being reported
    // as dismissed.
    int closed = 0;
    int dismissals = 0;
};

TEST_F(AnnotationsTest, RevealOpensThePopoverOnceTheMarkerIsOnScreen)
{
    a.updateAnnotationReview(targetOf(breath(12, "b1"), 1, true));
    EXPECT_TRUE(a.revealInProgress());
    pump();
    // "w0 " and "w1 " take three characters each, so "w2" starts at offset 6.
    EXPECT_EQ(glides, (std::vector<std::pair<int, int>>{{1, 6}})); // paragraph 1 at "w2"
    // The first attempt ran in pump(), the second comes after 430 ms and the later ones 180 ms
    // apart, hence three glides by now.
    timers.advance(milliseconds(430 + 180)); // two attempts pass with the marker still off screen
    EXPECT_EQ(glides.size(), 3u);
    visible.insert(12);
    timers.advance(milliseconds(180));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QRectF(10, 32, 8, 8));
    EXPECT_FALSE(a.revealInProgress());
    EXPECT_EQ(a.reviewedKey(), (TranscriptAnnotationKey{12, 112, QStringLiteral("b1")}));

    // The same breath at another state index with the same revision: the popover follows it.
    TranscriptUnitAnnotation movedBreath = breath(12, "b1");
    // Only the state index changes. Unit 112 and key "b1" stay, which lets the open review carry
    // over.
    movedBreath.stateIndex = 13;
    list[1].words[2].stateIndex = 13;
    a.syncAnnotationData({movedBreath, breath(21, "b2")}, true);
    TranscriptAnnotationTarget movedTarget = targetOf(movedBreath, 1, true);
    visible.insert(13);
    a.updateAnnotationReview(movedTarget);
    pump();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(closed, 0);
    // 20 + 13 gives 33: the popover was moved to the new marker, not closed and reopened.
    EXPECT_EQ(moved.back(), QRectF(10, 33, 8, 8));

    // A higher revision restarts the review.
    movedTarget.revision = 2;
    a.updateAnnotationReview(movedTarget);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(dismissals, 0); // a new request ends the old review without notice
}

TEST_F(AnnotationsTest, MarkerThatNeverShowsGivesUpAfterSevenAttempts)
{
    a.requestAnnotationReview(targetOf(breath(21, "b2"), 0, true));
    pump();
    // Attempts fall at 0, 430, 610, 790, 970, 1150 and 1330 ms. The seventh still gets its 180 ms,
    // so the reveal ends at 1510 ms and is in progress at 1509.
    timers.advance(milliseconds(430 + 5 * 180 + 179));
    EXPECT_TRUE(a.revealInProgress());
    timers.advance(milliseconds(1));
    EXPECT_FALSE(a.revealInProgress());
    EXPECT_EQ(glides.size(), 7u);
    EXPECT_TRUE(opened.empty());
    // No further attempt may be left on a timer once the reveal has given up.
    timers.advance(milliseconds(2000));
    EXPECT_EQ(glides.size(), 7u);
}

TEST_F(AnnotationsTest, UnreachableTargetsEndTheEarlierReview)
{
    visible.insert(12);
    // Without reveal nothing scrolls; the popover opens because the marker is already on screen.
    a.requestAnnotationReview(targetOf(breath(12, "b1"), 0, false));
    pump();
    timers.advance(milliseconds(180));
    ASSERT_EQ(opened.size(), 1u);

    // Its word is now pending deletion: not revealed, and the open review ended.
    list[2].words[1].isPendingDelete = true;
    a.requestAnnotationReview(targetOf(breath(21, "b2"), 0, true));
    // Checked before pump(): the old review ends within the request itself, not a frame later.
    EXPECT_EQ(closed, 1);
    pump();
    timers.advance(milliseconds(3000));
    EXPECT_TRUE(glides.empty());
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_FALSE(a.revealInProgress());

    // Unknown to the list: dismissed.
    a.updateAnnotationReview(targetOf(breath(33, "b9"), 0, true));
    EXPECT_FALSE(a.reviewedKey());
}

TEST_F(AnnotationsTest, UserScrollDuringTheRevealEndsTheReviewWithNotice)
{
    int cancels = 0;
    a.cancelInFlightScroll = [&] { ++cancels; };
    a.requestAnnotationReview(targetOf(breath(12, "b1"), 0, true));
    pump();
    // The argument asks for the notice, so onAnnotationReviewDismissed runs once, unlike when a
    // new request replaces a review.
    a.dismissAnnotationReview(true); // what a user scroll does while revealing
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(dismissals, 1);
    // The marker appears only after the dismissal, so a retry left running would open the popover
    // and be caught.
    visible.insert(12);
    timers.advance(milliseconds(1000));
    EXPECT_TRUE(opened.empty());
}

TEST_F(AnnotationsTest, PopoverFollowsItsMarkerOffScreenAndBack)
{
    visible.insert(21);
    a.requestAnnotationReview(targetOf(breath(21, "b2"), 0, false));
    pump();
    timers.advance(milliseconds(180));
    ASSERT_EQ(opened.size(), 1u);

    visible.clear();
    a.scheduleAnnotationReposition();
    a.scheduleAnnotationReposition(); // one per frame
    pump();
    // The popover closes because its marker is gone, yet this is no dismissal: the counter first
    // reaches 1 when the user closes it below.
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(a.reviewedKey()); // the review stays
    visible.insert(21);
    a.scheduleAnnotationReposition();
    pump();
    EXPECT_EQ(opened.size(), 2u);

    a.popoverClosedByUser();
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(a.reviewedKey());
}

TEST_F(AnnotationsTest, SyncWaitsForTheLoadThatBringsMovedBreaths)
{
    // b1 moves to a word the loaded paragraphs do not hold yet.
    TranscriptUnitAnnotation movedBreath = breath(12, "b1");
    TranscriptUnitAnnotation kept = breath(12, "b1");
    // Unit 112 is no longer at state index 12, so `kept` does not match its word, and with loading
    // unfinished the sync is put off.
    list[1].words[2].unitId = 999; // the loaded word changed under it
    movedBreath.stateIndex = 40;
    a.syncAnnotationData({kept, movedBreath}, false);
    EXPECT_TRUE(a.syncDeferred());
    a.updateAnnotationReview(targetOf(movedBreath, 0, true));
    EXPECT_FALSE(a.reviewedKey()); // left alone until the load ends
    a.syncAnnotationData({movedBreath}, true);
    EXPECT_FALSE(a.syncDeferred());
    // The loaded words end at state index 23, yet the breath is found at 40 once the load is
    // reported as done.
    EXPECT_EQ(a.keysOfUnit(40, 112).size(), 1);
}

} // namespace
