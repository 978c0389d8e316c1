/*
 * Checks the waveform cache through the slots it returns and the calls the fake source recorded,
 * whose start and count show which buckets were asked for. Where a request should simply finish,
 * fetch() runs the coroutine to its end; the destruction test holds the task itself. Cache and
 * source last for a whole test, so the outcome of a request depends on the ones before it. The
 * painter test uses no cache: it fills slots by hand and checks single pixels.
 */
#include "run_task.h"
#include "timeline_test_support.h"

#include "editor_ui/timeline/waveform_painter.h"
#include "editor_ui/timeline/waveform_provider.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

using namespace corvane::ui;
using corvane::testing::FakeWaveformSource;
using corvane::testing::runTask;

namespace {
// Takes start, end and zoom in reading order, while getForRange() wants the end before the zoom
// and the start last. All are doubles, so a swapped pair would compile and ask for a wrong range.
TimelineWaveformRangeResult fetch(AudioTimelineWaveformProvider &cache, FakeWaveformSource &source, double start,
                                  double end, double pps)
{
    return runTask(cache.getForRange(source.resolver(), end, pps, start));
}
} // namespace

TEST(WaveformCacheTest, BucketLengthFollowsTheZoom)
{
    // A bucket spans 3 px, with a floor of 0.02 s: 3 / 100 gives 0.03 s, while 3 / 200 would be
    // 0.015 s and is raised to 0.02 s.
    const std::pair<double, double> cases[] = {{100, 0.03}, {200, 0.02}, {1, 3.0}, {10, 0.3}, {1000, 0.02}};
    for (const auto &[pps, seconds] : cases)
        EXPECT_DOUBLE_EQ(AudioTimelineWaveformProvider::bucketSecondsFor(pps), seconds) << pps;

    AudioTimelineWaveformProvider cache;
    FakeWaveformSource source;
    const auto result = fetch(cache, source, 0, 3, 100);
    ASSERT_EQ(source.calls.size(), 1u);
    EXPECT_EQ(source.calls[0].count, 100);
    EXPECT_EQ(result.slotList.size(), 100u);
    EXPECT_DOUBLE_EQ(result.slotList[1].seconds, 0.03);
    EXPECT_DOUBLE_EQ(result.slotList[1].max, std::min(1.0, result.slotList[1].max)); // clamped
    for (const auto &slot : result.slotList)
        EXPECT_LE(slot.max, 1.0);
}

TEST(WaveformCacheTest, ScrollingFetchesOnlyNewGroundAndZoomStartsOver)
{
    AudioTimelineWaveformProvider cache;
    FakeWaveformSource source;
    ASSERT_TRUE(fetch(cache, source, 0, 10, 100).fetchedAnything);
    // Half a window further: only the new half is asked for.
    auto result = fetch(cache, source, 5, 15, 100);
    ASSERT_EQ(source.calls.size(), 2u);
    // 10 s / 0.03 s is 333.3, so the new ground starts at bucket 334. The end at 15 s is bucket
    // 500, exclusive, which leaves 166 to fetch.
    EXPECT_NEAR(source.calls[1].start, 334 * 0.03, 1e-9); // the first window ended in bucket 333
    EXPECT_EQ(source.calls[1].count, 500 - 334);
    EXPECT_TRUE(result.fetchedAnything);
    // Back again: nothing is fetched.
    result = fetch(cache, source, 0, 10, 100);
    EXPECT_FALSE(result.fetchedAnything);
    EXPECT_EQ(source.calls.size(), 2u);
    // A zoom step changes the bucket length and empties the cache.
    fetch(cache, source, 0, 10, 125);
    EXPECT_EQ(source.calls.size(), 3u);
    EXPECT_EQ(cache.bucketSeconds(), 0.024);
}

TEST(WaveformCacheTest, FailedBucketsPaintFlatAndAreRetriedABoundedNumberOfTimes)
{
    AudioTimelineWaveformProvider cache;
    FakeWaveformSource source;
    // Must stay above maxFetchAttempts, or a request in the loop below would succeed and end the
    // retries early.
    source.failuresLeft = 100;
    auto result = fetch(cache, source, 0, 1, 100);
    ASSERT_EQ(result.slotList.size(), 34u);
    for (const auto &slot : result.slotList) {
        EXPECT_EQ(slot.status, TimelineWaveformStatus::failed);
        EXPECT_EQ(slot.min, 0);
        EXPECT_EQ(slot.max, 0);
    }
    // Each later request asks again, until the attempts are used up.
    for (int i = 1; i < AudioTimelineWaveformProvider::maxFetchAttempts; ++i)
        EXPECT_TRUE(fetch(cache, source, 0, 1, 100).fetchedAnything) << i;
    // The first request was attempt one and the loop made the rest, so this one no longer reaches
    // the source.
    EXPECT_FALSE(fetch(cache, source, 0, 1, 100).fetchedAnything);
    EXPECT_EQ(int(source.calls.size()), AudioTimelineWaveformProvider::maxFetchAttempts);
    // A passing failure heals on the next request.
    cache.clear();
    // The clear() also forgot the used-up attempts; without that, slot 5 would stay failed.
    source.failuresLeft = 1;
    fetch(cache, source, 0, 1, 100);
    result = fetch(cache, source, 0, 1, 100);
    EXPECT_EQ(result.slotList[5].status, TimelineWaveformStatus::ready);
}

TEST(WaveformCacheTest, ShortAnswersLeaveBucketsMissingUntilTheNextRequest)
{
    AudioTimelineWaveformProvider cache;
    FakeWaveformSource source;
    // Of 100 buckets asked for, 96 come back without an error. The cache has to notice the gap
    // itself: indexes 96 to 99 count as failed, and the next request asks for those 4 alone.
    source.shortBy = 4;
    auto result = fetch(cache, source, 0, 3, 100);
    ASSERT_EQ(result.slotList.size(), 100u);
    EXPECT_EQ(result.slotList[95].status, TimelineWaveformStatus::ready);
    EXPECT_EQ(result.slotList[96].status, TimelineWaveformStatus::failed);
    source.shortBy = 0;
    fetch(cache, source, 0, 3, 100);
    ASSERT_EQ(source.calls.size(), 2u);
    EXPECT_EQ(source.calls[1].count, 4);
}

TEST(WaveformCacheTest, DestroyingTheCacheDuringAFetchIsSafe)
{
    FakeWaveformSource source;
    // Set before the request: the coroutine starts at once and would otherwise have its answer
    // before the cache is destroyed.
    source.hold = true;
    auto cache = std::make_unique<AudioTimelineWaveformProvider>();
    auto task = cache->getForRange(source.resolver(), 10, 100, 0);
    ASSERT_EQ(source.calls.size(), 1u);
    cache.reset();
    source.release();
    // The coroutine resumes with the cache already gone and must still finish with a result, so
    // nothing after its wait may depend on the cache being alive.
    const auto result = runTask(std::move(task));
    EXPECT_TRUE(result.fetchedAnything);
}

TEST(WaveformPainterTest, BarsColoursAndFlatFailedBuckets)
{
    auto buckets = std::make_shared<std::vector<TimelineWaveformSlot>>();
    for (int i = 0; i < 20; ++i)
        buckets->push_back({i * 0.1, -0.5, 0.5, TimelineWaveformStatus::ready});
    (*buckets)[10] = {1.0, 0, 0, TimelineWaveformStatus::failed};
    WaveformPainter painter;
    painter.slotList = buckets;
    painter.pixelsPerSecond = 40; // 4 px per bar
    painter.color = Qt::black;
    painter.originX = 41;
    // The pair is written end first: the range runs from 1.2 s to 1.6 s, as the red pixel at 1.2 s
    // shows. The selection further down is 0 to 0.5 s in the same way.
    painter.musicRanges = std::make_shared<const std::vector<TimelineSecondsRange>>(
        std::vector<TimelineSecondsRange>{{1.6, 1.2}});
    painter.musicColor = Qt::red;

    QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    painter.paint(p, 200, 40);
    p.end();
    // A bar stands at originX + seconds * pixelsPerSecond: 41 for the first, 41 + 1.0 * 40 = 81
    // for the failed bucket, 41 + 1.2 * 40 = 89 for the first one in the music range.
    EXPECT_EQ(image.pixelColor(41, 20), QColor(Qt::black)); // middle of the first bar
    EXPECT_EQ(image.pixelColor(41, 11), QColor(Qt::black)); // half height reaches y 10
    EXPECT_EQ(image.pixelColor(43, 20), QColor(Qt::white)); // between bars
    EXPECT_EQ(image.pixelColor(81, 20), QColor(Qt::black)); // the failed bucket: a thin line
    EXPECT_EQ(image.pixelColor(81, 17), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(89, 20), QColor(Qt::red));   // inside the music range
    // With an even height the middle falls between rows 19 and 20, so the dot may be on either.
    EXPECT_TRUE(image.pixelColor(8, 19) == Qt::black || image.pixelColor(8, 20) == Qt::black); // the dotted lead-in

    // With a selection, bars outside it take the dim colour, music included.
    painter.selectionRange = TimelineSecondsRange{0.5, 0.0};
    painter.dimColor = Qt::gray;
    EXPECT_EQ(painter.colorAt(0.2), QColor(Qt::black));
    EXPECT_EQ(painter.colorAt(1.3), QColor(Qt::red)); // the timeline passes the dim colour for music too
    EXPECT_EQ(painter.colorAt(0.8), QColor(Qt::gray));
}
