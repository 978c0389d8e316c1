/*
 * Plays ten seconds of a generated recording into a transcript viewer and checks that the list
 * scrolls after the speech while its rows keep their widgets. The recording becomes paragraphs
 * served by a fake session, which sends a tick for each newly started word. After a tick the test
 * lets the scroll settle, then compares widgets and the word's place on screen. Two kinds of time
 * run together: events are waited for in real time, while the viewer's timers move only when the
 * test advances the fake clock.
 */
#include "ui_test_util.h"

#include "fake_viewer_delegate.h"

#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_utils.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"
#include "tools/engine_fixtures/fixtures.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QScrollBar>
#include <QMap>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;
using std::chrono::milliseconds;

namespace {

// A session whose playback ticks the test sends.
class PlayingDelegate : public FakeViewerDelegate {
public:
    corvane::StreamController<PlaybackTick> ticks;
    std::optional<qint64> played;
    corvane::EventStream<PlaybackTick> onPlaybackTick() const override { return ticks.stream(); }
    bool isPlaying() const override { return true; }
    std::optional<qint64> effectiveStateIndex() const override { return played; }
};

// The words of a generated recording, in paragraphs as its transcript opens them.
QList<TranscriptSegment> paragraphsOfRecording(const corvane::engine::fixtures::Recording &recording)
{
    QList<TranscriptSegment> out;
    qint64 state = 0;
    for (const auto &w : recording.transcript.words) {
        // A paragraph opens at the first word, at a marked start, or once the current one holds
        // four words, so nine unmarked words give paragraphs of 4, 4 and 1. Its speaker is that of
        // the word that opens it.
        if (out.isEmpty() || w.paragraphStart || out.back().words.size() >= 4) {
            TranscriptSegment s;
            s.index = int(out.size());
            s.speakerId = w.speaker ? std::optional<QString>(QString::fromStdString(*w.speaker)) : std::nullopt;
            out.append(s);
        }
        TranscriptWord word;
        word.text = QString::fromStdString(w.text);
        word.startMs = int(std::lround(w.start * 1000));
        word.endMs = int(std::lround(w.end * 1000));
        word.stateIndex = state;
        // State indices count from 0 and unit ids from 1, so the word with state index 4 has unit
        // id 5.
        word.unitId = UnitId(++state);
        out.back().words.append(word);
    }
    // Text and times need the finished word lists. A paragraph is created only when a word is
    // about to be added, so none is empty and `front` and `back` are valid.
    for (TranscriptSegment &s : out) {
        QStringList texts;
        for (const TranscriptWord &w : s.words)
            texts << w.text;
        s.text = texts.join(QLatin1Char(' '));
        s.startMs = s.words.front().startMs;
        s.endMs = s.words.back().endMs;
    }
    return out;
}

class ViewerFollowingTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
    }
    FakeClock clock;
    FakeTimerFactory timers{clock};
    PlayingDelegate delegate;
};

TEST_F(ViewerFollowingTest, TenSecondsOfPlaybackKeepThePlayedWordInViewWithoutRebuildingRows)
{
    corvane::engine::fixtures::RecordingSpec spec;
    spec.durationSeconds = 90;
    spec.music = false;
    const auto recording = corvane::engine::fixtures::makeRecording(spec);
    delegate.segments = paragraphsOfRecording(recording);
    ASSERT_GT(delegate.segments.size(), 3);

    EditorTranscriptViewer viewer(delegate, TranscriptViewerConfig{}, EditorStrings{}, nullptr, nullptr,
                                  KitTime{clock, timers});
    viewer.resize(700, 260); // a short viewport: ten seconds of speech run past it
    viewer.show();
    viewer.setEditorReady(true);
    // The starting offset, measure count and widgets are taken only after this wait; otherwise the
    // initial build would count as work done by playback.
    ASSERT_TRUE(processEventsUntil([&] { return viewer.isFullyRendered() && viewer.list()->liveRowCount() > 0; },
                                   milliseconds(5000)));
    VirtualList &list = *viewer.list();
    const int startOffset = list.scrollOffset();
    const int measuredAtStart = list.measuredCount();

    auto liveRows = [&] {
        QMap<int, QWidget *> rows;
        for (int i = 0; i < delegate.segments.size(); ++i)
            if (QWidget *row = list.rowWidget(i))
                rows.insert(i, row);
        return rows;
    };
    const QMap<int, QWidget *> rowsAtStart = liveRows();
    // Gives the word's distance below the top of the viewport, negative when it lies above, or
    // nothing when the row is not built or its text has no scroll target.
    auto wordOnScreen = [&](qint64 state) -> std::optional<double> {
        const std::optional<int> index = TranscriptUtils::getSegmentIndexForStateIndex(state, delegate.segments);
        TranscriptParagraphItem *item = index ? viewer.item(*index) : nullptr;
        if (!item || !item->selectableText())
            return std::nullopt;
        const std::optional<double> target = item->selectableText()->getActiveWordScrollTarget();
        if (!target)
            return std::nullopt;
        return *target - list.scrollOffset();
    };

    int ticks = 0;
    int checked = 0;
    std::optional<qint64> lastState;
    for (int ms = 0; ms <= 10'000; ms += 100) {
        timers.advance(milliseconds(100));
        // The scan keeps the last word started by `ms`, so a pause between words still names the
        // previous word and sends no second tick.
        std::optional<qint64> state;
        for (const TranscriptSegment &s : delegate.segments)
            for (const TranscriptWord &w : s.words)
                if (w.startMs <= ms)
                    state = w.stateIndex;
        if (!state || state == lastState)
            continue;
        lastState = state;
        ++ticks;
        bool delivered = false;
        corvane::StreamSubscription seen =
            delegate.ticks.stream().listen(&viewer, [&](const PlaybackTick &) { delivered = true; });
        // The session must already name the new word when the tick arrives, or a listener asking
        // for the state index would get the previous one.
        delegate.played = state;
        delegate.ticks.add(PlaybackTick{true, state});
        ASSERT_TRUE(processEventsUntil([&] { return delivered; }, milliseconds(1000)));
        // The chase runs one step per frame until it lets the list go; a
        // reveal animates on the fake clock, a frame's worth per wake-up.
        processEventsUntil([&] {
            const bool owned = viewer.scrolling().owner().owner() != TranscriptScrollOwner::Owner::none;
            if (owned)
                timers.advance(milliseconds(16));
            // `owned` was read before the clock moved, so after a release by a timer one more pass
            // is needed to end the wait.
            return FrameScheduler::instance().pendingCount() == 0 && !owned;
        }, milliseconds(2000));
        // A row that stays built keeps its widget: the tick rebuilt nothing.
        const QMap<int, QWidget *> rows = liveRows();
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            if (rowsAtStart.contains(it.key())) {
                EXPECT_EQ(it.value(), rowsAtStart.value(it.key())) << "row " << it.key() << " at " << ms << " ms";
            }
        }
        if (const std::optional<double> y = wordOnScreen(*state)) {
            ++checked;
            EXPECT_GE(*y, -1) << "word " << *state << " at " << ms << " ms";
            EXPECT_LE(*y, list.viewport()->height()) << "word " << *state << " at " << ms << " ms offset " << list.scrollOffset() << " max " << list.verticalScrollBar()->maximum() << " count " << delegate.segments.size();
        }
    }
    EXPECT_GT(ticks, 10);
    // At most one tick may go without a position to check; without this bound, unbuilt rows would
    // let the loop pass while checking nothing.
    EXPECT_GE(checked, ticks - 1);
    EXPECT_GT(list.scrollOffset(), startOffset); // the list followed the speech down
    // Only rows entering the extent kept around the viewport were built and measured.
    const int added = int(liveRows().size()) - int(rowsAtStart.size());
    // `added` is the net growth in live rows: with two more than at the start, at most three
    // measurements may have been added.
    EXPECT_LE(list.measuredCount() - measuredAtStart, added + 1);
}

} // namespace
