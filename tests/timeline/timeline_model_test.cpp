/*
 * Runs loadTimelineData over fixed in-memory engine lists and checks the lanes that come back,
 * then calls the duration and waveform resampling helpers directly. A loader test fills a
 * FakeTimelineHandle, passes it to load(), and reads the LoadRun, which pairs the lanes with a
 * record of what the loader asked its callbacks. load() returns after the coroutine has finished,
 * so plain assertions are enough. The handle keeps its lists, flags and call count between loads,
 * so one test can load twice with different failures.
 */
#include "run_task.h"

#include "editor_ui/timeline/timeline_loader.h"
#include "editor_ui/timeline/timeline_utils.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvane::ui;
using corvane::engine::ApiBackgroundClip;
using corvane::engine::ApiBackgroundNoiseClip;
using corvane::engine::ApiMusicRange;
using corvane::engine::ApiSeparatedMusicClip;
using corvane::engine::ApiSpeakerSpan;
using corvane::engine::ApiTimelineSegment;

namespace {

// An engine handle that answers the four timeline reads from fixed lists,
// and fails the ones a test names.
struct FakeTimelineHandle {
    std::vector<ApiTimelineSegment> segments;
    std::vector<ApiSeparatedMusicClip> musicClips;
    std::vector<ApiBackgroundClip> backgroundClips;
    std::vector<ApiBackgroundNoiseClip> noiseClips;
    bool failTimeline = false;
    bool failMusicClips = false;
    bool failBackground = false;
    bool failNoise = false;
    // Goes up before the failure check, so a read that throws is counted too.
    int calls = 0;

    QCoro::Task<std::vector<ApiTimelineSegment>> getPlayerTimeline()
    {
        ++calls;
        // The co_return below makes this function a coroutine, so the exception is stored in the
        // task and comes out where the task is awaited, not at the call itself.
        if (failTimeline)
            throw std::runtime_error("timeline failed");
        co_return segments;
    }
    QCoro::Task<std::vector<ApiSeparatedMusicClip>> getMusicClips()
    {
        ++calls;
        if (failMusicClips)
            throw std::runtime_error("music clips failed");
        co_return musicClips;
    }
    QCoro::Task<std::vector<ApiBackgroundClip>> getBackgroundMusicClips()
    {
        ++calls;
        if (failBackground)
            throw std::runtime_error("background failed");
        co_return backgroundClips;
    }
    QCoro::Task<std::vector<ApiBackgroundNoiseClip>> getBackgroundNoiseClips()
    {
        ++calls;
        if (failNoise)
            throw std::runtime_error("noise failed");
        co_return noiseClips;
    }
};

// Passing {} as the id gives an empty optional, which is how the tests write a span without a
// speaker.
ApiSpeakerSpan span(std::optional<std::string> id, double start, double end) { return {std::move(id), start, end}; }

ApiTimelineSegment segment(std::vector<ApiSpeakerSpan> spans, std::vector<ApiMusicRange> music = {},
                           bool imported = false)
{
    ApiTimelineSegment s;
    s.speakerSpans = std::move(spans);
    s.musicRanges = std::move(music);
    s.isImported = imported;
    return s;
}

struct LoadRun {
    TimelineLoadResult result;
    // Holds the ids of the latest contacts request; another request would overwrite it.
    QStringList askedIds;
    int colorCalls = 0;
};

// Drives one whole load to its end. Both callbacks write into the local run by reference, which
// holds because runTask hands back the result before this function returns. An exception from the
// loader passes through to the caller.
LoadRun load(FakeTimelineHandle &handle, TimelineSpeakerContacts contacts = {})
{
    LoadRun run;
    auto color = [&run](const std::optional<QString> &id, const SpeakerContact *) {
        ++run.colorCalls;
        return id ? QColor(Qt::blue) : QColor(Qt::gray);
    };
    // The captures of a coroutine lambda live in the closure and not in the coroutine frame, so
    // the closure must outlive the task; as a named local it does. The ids come in by value and
    // are therefore kept in the frame.
    auto contactsLoader = [&run, contacts](QStringList ids) -> QCoro::Task<TimelineSpeakerContacts> {
        run.askedIds = ids;
        co_return contacts;
    };
    run.result = corvane::testing::runTask(loadTimelineData(handle, color, contactsLoader, QStringLiteral("Unknown")));
    return run;
}

} // namespace

TEST(TimelineLoaderTest, SpeakerSpansMergeWithinOneSecondOfTheSameSpeaker)
{
    struct Case {
        const char *name;
        std::vector<ApiSpeakerSpan> spans;
        std::vector<std::pair<double, double>> expected;
    };
    // The limit is inclusive: 3.0 - 2 = 1.0 merges, while 3.01 - 2 = 1.01 does not. In the
    // unsorted case the order becomes 0..2.5 and 3..4, a gap of 0.5 s, hence 0..4.
    const Case cases[] = {
        {"gap of exactly 1.0 s merges", {span("a", 0, 2), span("a", 3.0, 4)}, {{0, 4}}},
        {"gap of 1.01 s stays apart", {span("a", 0, 2), span("a", 3.01, 4)}, {{0, 2}, {3.01, 4}}},
        {"other speakers never merge", {span("a", 0, 2), span("b", 2, 4)}, {{0, 2}, {2, 4}}},
        {"unassigned spans merge with each other", {span({}, 0, 2), span({}, 2.5, 4)}, {{0, 4}}},
        {"overlap keeps the later end", {span("a", 0, 5), span("a", 1, 3)}, {{0, 5}}},
        {"unsorted input is sorted first", {span("a", 3, 4), span("a", 0, 2.5)}, {{0, 4}}},
        {"empty and reversed spans are dropped", {span("a", 1, 1), span("a", 3, 2), span("a", 5, 6)}, {{5, 6}}},
    };
    for (const auto &c : cases) {
        FakeTimelineHandle handle;
        handle.segments = {segment(c.spans)};
        const auto run = load(handle);
        // The sizes must match before the loop below indexes both lists. A failed ASSERT leaves
        // the whole test, so the remaining cases are not run.
        ASSERT_EQ(run.result.speakerSegments->size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_DOUBLE_EQ((*run.result.speakerSegments)[i].start, c.expected[i].first) << c.name;
            EXPECT_DOUBLE_EQ((*run.result.speakerSegments)[i].end, c.expected[i].second) << c.name;
        }
    }
}

TEST(TimelineLoaderTest, MusicRangesMergeWhenLessThanTwoSecondsApart)
{
    struct Case {
        const char *name;
        std::vector<ApiMusicRange> ranges;
        size_t expectedCount;
        double firstEnd;
    };
    // Unlike the speaker limit this one is exclusive: 3.99 - 2 = 1.99 merges, 4.0 - 2 = 2.0 does
    // not. The end of the first range shows that a merge keeps the later end, as 5 does over 3.
    const Case cases[] = {
        {"1.99 s merges", {{0, 2}, {3.99, 6}}, 1, 6},
        {"2.0 s stays apart", {{0, 2}, {4.0, 6}}, 2, 2},
        {"overlap merges", {{0, 5}, {1, 3}}, 1, 5},
    };
    for (const auto &c : cases) {
        FakeTimelineHandle handle;
        handle.segments = {segment({}, c.ranges)};
        const auto run = load(handle);
        ASSERT_EQ(run.result.musicSegments->size(), c.expectedCount) << c.name;
        EXPECT_DOUBLE_EQ(run.result.musicSegments->front().end, c.firstEnd) << c.name;
    }
}

TEST(TimelineLoaderTest, LabelsContactsAndImportedSegments)
{
    FakeTimelineHandle handle;
    handle.segments = {
        segment({span("ana", 0, 2), span("blank", 4, 6), span({}, 10, 11), span("ana", 20, 21)}),
        // Imported audio: its speaker is asked about but kept off the lane;
        // its music still shows.
        segment({span("guest", 30, 32)}, {{30, 31}}, true),
        segment({span({}, 40, 41)}),
    };
    const auto run = load(handle, {{"ana", {"ana", "  Ana Souza ", std::nullopt}}, {"blank", {"blank", "   ", std::nullopt}}});
    // Each id is asked for once although "ana" has two spans, and spans without an id add nothing
    // to the request.
    EXPECT_EQ(run.askedIds, (QStringList{"ana", "blank", "guest"}));
    const auto &spans = *run.result.speakerSegments;
    // Three different speakers in a row, "ana" again 9 s later and the unassigned span of the last
    // segment make five; the guest span is left out.
    ASSERT_EQ(spans.size(), 5u);
    EXPECT_EQ(spans[0].label, "Ana Souza");
    EXPECT_EQ(spans[1].label, "Unknown"); // a blank display name
    EXPECT_EQ(spans[2].label, "Unknown");
    EXPECT_FALSE(spans[2].speakerId.has_value());
    EXPECT_EQ(spans[3].label, "Ana Souza");
    EXPECT_EQ(spans[4].label, "Unknown");
    EXPECT_EQ(run.colorCalls, 5); // once per raw span
    ASSERT_EQ(run.result.musicSegments->size(), 1u);
    EXPECT_DOUBLE_EQ(run.result.musicSegments->front().start, 30);
    // One call for each of the four reads, so the load repeats none of them.
    EXPECT_EQ(handle.calls, 4);
}

TEST(TimelineLoaderTest, BackgroundListFailuresStillLoadTheOtherLanes)
{
    FakeTimelineHandle handle;
    handle.segments = {segment({span("a", 0, 2)}, {{5, 9}})};
    // The second clip starts and ends at 4, and the size check below expects only "m1" to remain.
    // The gain 1.5 is exact in binary, so it survives the step from float to double unchanged.
    handle.musicClips = {{1, 3, "m1", 1.5f, 2, 7}, {4, 4, "empty", 0, 0, 0}};
    handle.noiseClips = {{"bgn_1", 0, 10}};
    handle.backgroundClips = {{"bg1", "label", 0, 30, 0, 30, -3}};
    handle.failBackground = true;
    auto run = load(handle);
    EXPECT_EQ(run.result.speakerSegments->size(), 1u);
    EXPECT_EQ(run.result.musicSegments->size(), 1u);
    ASSERT_EQ(run.result.separatedMusicClips->size(), 1u);
    EXPECT_DOUBLE_EQ(run.result.separatedMusicClips->front().gainDb, 1.5);
    EXPECT_EQ(run.result.separatedMusicClips->front().endStateIndex, 7);
    // A failed background read gives a list that is present but empty, so it can still be
    // dereferenced.
    EXPECT_TRUE(run.result.backgroundMusicClips->empty());
    ASSERT_EQ(run.result.backgroundNoiseClips->size(), 1u);

    // The same handle is loaded again with the failure moved to the noise read, which shows that
    // each of the two lists fails on its own.
    handle.failBackground = false;
    handle.failNoise = true;
    run = load(handle);
    ASSERT_EQ(run.result.backgroundMusicClips->size(), 1u);
    EXPECT_DOUBLE_EQ(run.result.backgroundMusicClips->front().gainDb, -3);
    EXPECT_TRUE(run.result.backgroundNoiseClips->empty());
}

// These two reads are required: their exception leaves load(), whereas a failed background music
// or noise read only empties its own lane.
TEST(TimelineLoaderTest, TimelineOrSeparatedClipFailuresEndTheLoad)
{
    for (int which = 0; which < 2; ++which) {
        FakeTimelineHandle handle;
        handle.failTimeline = which == 0;
        handle.failMusicClips = which == 1;
        EXPECT_THROW(load(handle), std::runtime_error) << which;
    }
}

TEST(TimelineUtilsTest, EffectiveDurationAndResampling)
{
    // A clip running to 75 s extends the 60 s duration; with no clips a negative duration is
    // raised to 0.
    EXPECT_DOUBLE_EQ(timelineEffectiveDurationSeconds(std::vector<VideoTimelineBackgroundMusicClip>{{10, 75, "b"}}, 60),
                     75);
    EXPECT_DOUBLE_EQ(timelineEffectiveDurationSeconds(std::vector<VideoTimelineBackgroundMusicClip>{}, -5), 0);

    std::vector<TimelineWaveformSlot> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({double(i), -0.1 * i, 0.1 * i, TimelineWaveformStatus::ready});
    // Ten slots into five puts two in each. Slot 1 covers inputs 2 and 3, so it takes the wider
    // extremes of input 3, -0.3 and 0.3, but the time of input 2.
    const auto five = resampleWaveformSlots(ten, 5, 10, 0);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_DOUBLE_EQ(five[1].min, -0.3);
    EXPECT_DOUBLE_EQ(five[1].max, 0.3);
    EXPECT_DOUBLE_EQ(five[1].seconds, 2);

    const std::vector<TimelineWaveformSlot> three = {{0, -0.1, 0.1}, {1, -0.2, 0.2}, {2, -0.3, 0.3}};
    // With more slots asked for than there are, inputs are repeated and not interpolated: outputs
    // 0 and 1 show input 0, 2 and 3 input 1, 4 and 5 input 2.
    const auto six = resampleWaveformSlots(three, 6, 3, 0);
    ASSERT_EQ(six.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(six[size_t(i)].max, three[size_t(i / 2)].max) << i;
    EXPECT_TRUE(resampleWaveformSlots(three, 6, 3, 3).empty());
}
