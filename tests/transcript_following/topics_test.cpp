#include "fake_scroll_host.h"

#include "editor_ui/editor/editor_scroll_sync.h"
#include "editor_ui/transcript/transcript_topics.h"

#include "fake_clock.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::ui::testing::FakeScrollHost;
using corvane::ui::testing::tenSecondParagraphs;

namespace {

// Paragraphs of ten one-second words; `titles` gives the topic of each word in order.
QList<TranscriptSegment> titled(int paragraphs, const QList<std::optional<QString>> &titles)
{
    QList<TranscriptSegment> list = tenSecondParagraphs(paragraphs);
    int n = 0;
    for (TranscriptSegment &s : list)
        for (TranscriptWord &w : s.words) {
            if (n < titles.size())
                w.topic = titles[n];
            ++n;
        }
    return list;
}

TEST(TranscriptTopicMapping, TitlesRunAcrossUntitledWordsAndParagraphs)
{
    const std::optional<QString> A = QStringLiteral("A"), B = QStringLiteral("B"), none;
    // Words 0..5 titled A, A, -, A, B, A; the rest of the transcript untitled.
    const QList<TranscriptTopic> topics = mapTranscriptTopics(titled(2, {A, A, none, A, B, A}));
    ASSERT_EQ(topics.size(), 3);
    EXPECT_EQ(topics[0].title, "A");
    EXPECT_EQ(topics[0].startMs, 0);
    EXPECT_EQ(topics[0].endMs, 3900); // spans the untitled word and the returning A
    EXPECT_EQ(topics[1].title, "B");
    EXPECT_EQ(topics[1].charOffset, 12); // "w0 w1 w2 w3 " before it
    EXPECT_EQ(topics[2].title, "A");
    EXPECT_EQ(topics[2].startMs, 5000);
    EXPECT_EQ(topics[2].endMs, 19'900); // to the last word, in the next paragraph
    EXPECT_EQ(topics[2].endSegmentIndex, 1);
    EXPECT_TRUE(mapTranscriptTopics(tenSecondParagraphs(2)).isEmpty());
}

TEST(TranscriptTopicMapping, PreviewsSkipSilencesAndWordsOutsideTheTopic)
{
    QList<TranscriptSegment> list = titled(3, {});
    list[0].words[2].topic = QStringLiteral("A"); // starts at 2 s
    list[0].words[4].isSilence = true;
    list[1].words[5].topic = QStringLiteral("B"); // starts at 15 s
    list[1].words[1].paragraphStart = true;
    QList<TranscriptTopic> topics = mapTranscriptTopics(list);
    populateTopicPreviews(
        topics, list, [](int j) { return QStringLiteral("S%1").arg(j); }, [](int) { return 0xFF112233u; });
    ASSERT_EQ(topics.size(), 2);
    ASSERT_EQ(topics[0].previews.size(), 2);
    EXPECT_EQ(topics[0].previews[0].text, "w2 w3 w5 w6 w7 w8 w9");
    EXPECT_EQ(topics[0].previews[0].charOffset, 6);
    EXPECT_EQ(topics[0].previews[0].timestamp, "00:02");
    EXPECT_EQ(topics[0].previews[1].text, "w0\n\nw1 w2 w3 w4"); // stops before the next topic's start
    EXPECT_EQ(topics[0].previews[1].speakerName, "S1");
    EXPECT_EQ(topics[0].previews[1].speakerColor, 0xFF112233u);
    ASSERT_EQ(topics[1].previews.size(), 2);
    EXPECT_EQ(topics[1].previews[0].startMs, 15'000);
}

TEST(TopicPositionNotifier, NotifiesOnlyRealMoves)
{
    TopicPositionNotifier n;
    QSignalSpy spy(&n, &corvane::ChangeNotifier::changed);
    n.update({0, 1}, {16, 200}, 0);
    n.update({0, 1}, {16, 200}, 0);
    EXPECT_EQ(spy.count(), 1);
    n.update({0, 1}, {16, 200.001}, 0);
    EXPECT_EQ(spy.count(), 2);
    n.update({0}, {16}, 0); // a shorter list matching the start
    EXPECT_EQ(spy.count(), 3);
    n.update({0}, {16}, std::nullopt);
    EXPECT_EQ(spy.count(), 4);
}

TEST(TopicLabelLayout, CurrentTitleIsPinnedAndPushedByTheNext)
{
    const QMap<int, double> anchors{{0, 0}, {1, 1000}, {2, 2010}, {3, 2500}, {4, 9000}};
    struct Case {
        double position;
        TopicLabels labels;
    } cases[] = {
        // Topic 2's anchor 10 px below the top: active, pinned at 16; topic 3 far below.
        {2000, {{2, 3}, {16, 500}, 2}},
        // The next label 30 px under the anchor pushes the pinned one up to max(0, 40 - 52).
        {2470, {{2, 3}, {0, 30}, 2}},
        {2490, {{3}, {16}, 3}},
        {2480, {{2, 3}, {0, 20}, 2}},
        {2450, {{2, 3}, {0, 50}, 2}},
        {2420, {{2, 3}, {16, 80}, 2}},
        // Before the first anchor: nothing current, labels at their distances.
        {-100, {{0}, {100}, std::nullopt}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(layoutTopicLabels(5, anchors, c.position, 600, 40), c.labels);
    }
}

class TopicsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.owner = &owner;
        host.list = titled(30, {});
        for (int p : {0, 5, 10})
            host.list[p].words[0].topic = QStringLiteral("T%1").arg(p);
        topics.haptic = [this] { ++ticks; };
        topics.onBrowsedTime = [this](std::optional<qint64> ms) { browsed.push_back(ms); };
    }
    void buildAll(int upTo)
    {
        for (int i = 0; i < upTo; ++i)
            host.build(i, {i * 400.0, 400, 30});
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    EditorScrollSync sync{clock};
    FakeScrollHost host;
    TranscriptScrollOwner owner{host, &sync, KitTime{clock, timers}};
    TranscriptTopics topics{host, owner};
    int ticks = 0;
    std::vector<std::optional<qint64>> browsed;
};

TEST_F(TopicsTest, OneTickPerChangeOfThePinnedTopic)
{
    buildAll(30);
    topics.mapTopicsToSegments();
    host.pumpFrame();
    EXPECT_EQ(topics.activeTopicIndex(), 0);
    EXPECT_EQ(ticks, 1);
    // Topic 1's title reaches the top at 2000 - 18.
    for (double at : {1000.0, 1990.0, 1970.0, 1990.0, 1970.0, 1970.0}) {
        host.offset = at;
        topics.updateVisibleTopic();
    }
    // 0 -> 1 -> 0 -> 1 -> 0: four changes after the first.
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(topics.positions().activeIndex(), 0);
}

TEST_F(TopicsTest, MissingAnchorIsRetriedAfterTheNextFrame)
{
    buildAll(6); // topic 2 starts in paragraph 10, not built
    topics.mapTopicsToSegments();
    host.pumpFrame();
    EXPECT_EQ(topics.positions().indices(), (QList<int>{0}));
    ASSERT_EQ(host.frames.size(), 1u); // tried again after the next frame
    host.build(10, {4000, 400, 30});
    host.offset = 3700;
    host.pumpFrame();
    EXPECT_EQ(topics.positions().indices(), (QList<int>{1, 2}));
    EXPECT_TRUE(host.frames.empty());
}

TEST_F(TopicsTest, BrowsedTimeFollowsTheOwner)
{
    buildAll(30);
    topics.mapTopicsToSegments();
    host.pumpFrame();
    topics.publishBrowsedTime();
    EXPECT_TRUE(browsed.empty()); // nobody owns the list

    owner.scrollToSegmentIndex(10, 0); // a topic glide
    topics.publishBrowsedTime();
    host.userScrollTo(2010); // the user takes over inside topic 1
    topics.updateVisibleTopic();
    topics.publishBrowsedTime();
    EXPECT_EQ(browsed, (std::vector<std::optional<qint64>>{std::nullopt, 50'000}));

    // Without titles: no gutter and nothing reported.
    host.list = tenSecondParagraphs(30);
    topics.mapTopicsToSegments();
    EXPECT_FALSE(topics.hasTopics());
    topics.publishBrowsedTime();
    EXPECT_EQ(browsed.size(), 2u);
}

} // namespace
