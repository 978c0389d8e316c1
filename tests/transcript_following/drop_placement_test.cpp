#include "fake_viewer_delegate.h"

#include "editor_ui/transcript/transcript_drop_placement.h"

#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

using namespace corvane::ui;

namespace {

// Records the insertions and moves the drop asks the session for.
class RecordingDropDelegate : public FakeViewerDelegate {
public:
    std::vector<qint64> inserted;
    std::vector<std::pair<UnitId, qint64>> moved;
    QCoro::Task<void> insertStagedAudioAtPosition(qint64 at) override
    {
        inserted.push_back(at);
        co_return;
    }
    QCoro::Task<void> moveImport(UnitId unit, qint64 at) override
    {
        moved.emplace_back(unit, at);
        co_return;
    }
};

// Paragraph i: `words` words with state indices 10 i + w, "w0 w1 ..."; a
// negative entry in `shownOnly` marks a word that has no engine position.
TranscriptSegment dropParagraph(int index, int words, QList<int> shownOnly = {})
{
    TranscriptSegment s;
    s.index = index;
    s.startMs = index * 10'000;
    s.endMs = s.startMs + 9'000;
    for (int w = 0; w < words; ++w) {
        TranscriptWord word;
        word.text = QStringLiteral("w%1").arg(w);
        word.stateIndex = shownOnly.contains(w) ? -1 : index * 10 + w;
        word.unitId = UnitId(index * 10 + w + 1);
        s.words.append(word);
    }
    return s;
}

class DropPlacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list = {dropParagraph(0, 3), dropParagraph(1, 2, {0, 1}), dropParagraph(2, 4, {0})};
        drop.segments = [this]() -> const QList<TranscriptSegment> & { return list; };
        drop.editingAllowed = [this] { return editing; };
        // Items 200 px high, stacked from y = 100, 600 px wide.
        drop.itemRect = [](int i) -> std::optional<QRectF> { return QRectF(0, 100 + i * 200, 600, 200); };
        drop.onChanged = [this] { ++changes; };
        drop.startAutoScroll = [this] { autoScrolling = true; };
        drop.stopAutoScroll = [this] { autoScrolling = false; };
    }
    QList<TranscriptSegment> list;
    RecordingDropDelegate delegate;
    TranscriptImportDrop drop{delegate};
    bool editing = true;
    int changes = 0;
    bool autoScrolling = false;
};

TEST_F(DropPlacementTest, PositionsAfterParagraphsAndWordGaps)
{
    // After paragraph n: after its last addressable word, going back past
    // paragraphs without one; the start has its own position 0.
    struct AfterCase {
        int n;
        qint64 position;
    } after[] = {{-1, 0}, {0, 3}, {1, 3}, {2, 24}, {9, 24}};
    for (const AfterCase &c : after)
        EXPECT_EQ(stateIndexAfterSegment(list, c.n), c.position) << c.n;

    // Gaps by character offset in "w0 w1 w2 w3" of paragraph 2 (its w0 has no position).
    struct GapCase {
        int paragraph;
        int offset;
        qint64 position;
    } gaps[] = {{0, 0, 0},  // before the first word of the transcript: the start
                {0, 3, 1},  // after unit 0, not the start
                {0, 8, 3},  {2, 0, 3},  {2, 3, 3}, // before the first addressable word: after paragraph 0
                {2, 6, 22}, {1, 3, 3},  {7, 0, 0}};
    for (const GapCase &c : gaps)
        EXPECT_EQ(stateIndexForWordGap(list, c.paragraph, c.offset), c.position) << c.paragraph << ":" << c.offset;
}

TEST_F(DropPlacementTest, BoundaryFollowsTheNearerLineOfTheItem)
{
    // Item 1 spans 300..500: its lines are at 280 (above) and 480 (below); midway is 380.
    struct Case {
        QPointF p;
        std::optional<qint64> position;
        double lineY;
    } cases[] = {{{10, 105}, 0, 100},    // first paragraph's upper half: the start, line at its top
                 {{10, 290}, 3, 280},    // lower half of paragraph 0
                 {{10, 330}, 3, 280},    // upper part of paragraph 1: before it
                 {{10, 380}, 3, 480},    // exactly midway: after (no addressable word: still 3)
                 {{10, 650}, 24, 680},   // paragraph 2, lower half
                 {{700, 650}, std::nullopt, 0}, {{10, 50}, std::nullopt, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.p.y());
        const std::optional<TranscriptDropPlacement> placement = drop.resolveDropPlacement(c.p);
        ASSERT_EQ(placement.has_value(), c.position.has_value());
        if (!placement)
            continue;
        EXPECT_EQ(placement->stateIndex, *c.position);
        EXPECT_EQ(placement->boundaryRect, QRectF(QPointF(0, c.lineY), QPointF(600, c.lineY)));
        EXPECT_FALSE(placement->caretCenter);
    }
}

TEST_F(DropPlacementTest, WordGapWinsOverTheBoundary)
{
    drop.wordGapAt = [](QPointF p) -> std::optional<std::pair<int, WordGap>> {
        if (p.y() < 300)
            return std::nullopt;
        return std::pair<int, WordGap>{2, WordGap{QPointF(p.x(), 520), 6, 2, 28}};
    };
    const std::optional<TranscriptDropPlacement> gap = drop.resolveDropPlacement({40, 520});
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->stateIndex, 22);
    EXPECT_EQ(gap->caretCenter, QPointF(40, 520));
    EXPECT_EQ(gap->lineHeight, 28);
    EXPECT_FALSE(gap->boundaryRect);
    EXPECT_TRUE(drop.resolveDropPlacement({40, 120})->boundaryRect); // no gap there
}

TEST_F(DropPlacementTest, MovingAnImportDropsAtThePlacementAndClearsTheDrag)
{
    drop.onImportDragStarted(UnitId(77));
    EXPECT_TRUE(drop.importDragActive());
    EXPECT_TRUE(autoScrolling);
    drop.updateDropPlacement({10, 290});
    const int afterFirst = changes;
    drop.updateDropPlacement({10, 295}); // the same place: no rebuild
    EXPECT_EQ(changes, afterFirst);
    drop.handleImportDrop(2); // the placement wins over the paragraph dropped on
    EXPECT_EQ(delegate.moved, (std::vector<std::pair<UnitId, qint64>>{{77, 3}}));
    EXPECT_TRUE(delegate.inserted.empty());
    EXPECT_FALSE(drop.importDragActive());
    EXPECT_FALSE(drop.dropPlacement());
    EXPECT_FALSE(autoScrolling);

    // A file from outside: no drag state, after the paragraph it landed on.
    drop.handleImportDrop(0);
    EXPECT_EQ(delegate.inserted, (std::vector<qint64>{3}));

    // An imported paragraph without words moves nothing: the staged import goes in.
    drop.onImportDragStarted(TranscriptImportDrop::importUnitOf(TranscriptSegment{}));
    drop.handleImportDrop(2);
    EXPECT_EQ(delegate.inserted, (std::vector<qint64>{3, 24}));
    EXPECT_EQ(delegate.moved.size(), 1u);
}

TEST_F(DropPlacementTest, ViewChangesInsertsNothingButClearsTheDrag)
{
    drop.onImportDragStarted(UnitId(5));
    drop.updateDropPlacement({10, 290});
    editing = false;
    EXPECT_FALSE(drop.resolveDropPlacement({10, 290}));
    drop.handleImportDrop(0);
    drop.insertPendingImportAtMidpoint(1);
    EXPECT_TRUE(delegate.inserted.empty());
    EXPECT_TRUE(delegate.moved.empty());
    EXPECT_FALSE(drop.importDragActive());
    EXPECT_FALSE(drop.dropPlacement());

    editing = true;
    drop.insertPendingImportAtMidpoint(1);
    EXPECT_EQ(delegate.inserted, (std::vector<qint64>{3}));
}

TEST_F(DropPlacementTest, OnlyFilesAndTheOwnChipAreAccepted)
{
    QMimeData text;
    text.setText(QStringLiteral("some words"));
    QMimeData link;
    link.setUrls({QUrl(QStringLiteral("https://example.invalid/a.mp3"))});
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.wav"))});
    QMimeData chip;
    chip.setData(importChipMimeType(), QByteArray("42"));
    EXPECT_FALSE(acceptsTranscriptDrop(&text));
    EXPECT_FALSE(acceptsTranscriptDrop(&link));
    EXPECT_FALSE(acceptsTranscriptDrop(nullptr));
    EXPECT_TRUE(acceptsTranscriptDrop(&file));
    EXPECT_TRUE(acceptsTranscriptDrop(&chip));
}

TEST_F(DropPlacementTest, ImportedParagraphPlayingAtATime)
{
    list[1].isImported = true;
    EXPECT_EQ(drop.findImportSegmentAtPosition(10.0), 1);
    EXPECT_EQ(drop.findImportSegmentAtPosition(18.999), 1);
    EXPECT_EQ(drop.findImportSegmentAtPosition(19.0), std::nullopt);
    EXPECT_EQ(drop.findImportSegmentAtPosition(5.0), std::nullopt);
}

} // namespace
